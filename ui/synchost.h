#pragma once

// What Sync Now asks of the window it is run from, beside the session.
class SyncHost {
public:
    // Whether an entry is being typed in a window of its own: the sync waits until it is finished.
    virtual bool entryBeingTyped() const = 0;
    // Saves the directory as File > Save does; false when it was not written (the user was told why).
    virtual bool saveDirectory() = 0;

protected:
    ~SyncHost() = default;
};
