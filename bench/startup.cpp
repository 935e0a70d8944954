// Measures how long the program takes from being started to its main window being shown, in the X
// server named by DISPLAY (with a window manager running), and its peak memory then:
//   startup PROGRAM RUNS
// Prints "median_ms peak_kib". Each run starts the program afresh and ends it once measured.

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace {

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return a;
}

std::vector<xcb_window_t> clients(xcb_connection_t* c, xcb_window_t root, xcb_atom_t list) {
    auto* reply = xcb_get_property_reply(c, xcb_get_property(c, 0, root, list, XCB_ATOM_WINDOW, 0, 4096), nullptr);
    std::vector<xcb_window_t> out;
    if (reply) {
        const auto* w = static_cast<const xcb_window_t*>(xcb_get_property_value(reply));
        out.assign(w, w + xcb_get_property_value_length(reply) / 4);
        std::free(reply);
    }
    return out;
}

std::string title(xcb_connection_t* c, xcb_window_t w, xcb_atom_t name, xcb_atom_t utf8) {
    auto* reply = xcb_get_property_reply(c, xcb_get_property(c, 0, w, name, utf8, 0, 256), nullptr);
    std::string out;
    if (reply) {
        out.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                   std::size_t(xcb_get_property_value_length(reply)));
        std::free(reply);
    }
    return out;
}

bool viewable(xcb_connection_t* c, xcb_window_t w) {
    auto* reply = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
    const bool yes = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(reply);
    return yes;
}

long peakKib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    }
    return -1;
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: startup PROGRAM RUNS\n");
        return 2;
    }
    const int runs = std::atoi(argv[2]);
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "cannot connect to the X server\n");
        return 1;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_atom_t list = atom(c, "_NET_CLIENT_LIST");
    const xcb_atom_t name = atom(c, "_NET_WM_NAME");
    const xcb_atom_t utf8 = atom(c, "UTF8_STRING");

    // Whether the window manager manages a window titled like the main window that passes the test.
    auto mainWindow = [&](bool (*test)(xcb_connection_t*, xcb_window_t)) {
        const std::vector<xcb_window_t> managed = clients(c, root, list);
        return std::any_of(managed.begin(), managed.end(),
                           [&](xcb_window_t w) { return title(c, w, name, utf8) == "My Vellora" && test(c, w); });
    };

    std::vector<double> times;
    long peak = 0;
    for (int run = 0; run < runs; ++run) {
        char* args[] = {argv[1], nullptr};
        pid_t pid = 0;
        const auto start = std::chrono::steady_clock::now();
        if (posix_spawn(&pid, argv[1], nullptr, nullptr, args, environ) != 0) {
            std::fprintf(stderr, "cannot start %s\n", argv[1]);
            return 1;
        }
        bool shown = false;
        while (!shown && std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
            shown = mainWindow(viewable);
            if (!shown)
                std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        const auto end = std::chrono::steady_clock::now();
        if (!shown) {
            std::fprintf(stderr, "the main window did not appear\n");
            kill(pid, SIGKILL);
            return 1;
        }
        times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        // Let it settle into its event loop before reading its high-water mark.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        peak = std::max(peak, peakKib(pid));
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        // The window manager must have dropped the window before the next run looks for one.
        while (mainWindow([](xcb_connection_t*, xcb_window_t) { return true; }))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::sort(times.begin(), times.end());
    std::printf("%.1f %ld\n", times[times.size() / 2], peak);
    xcb_disconnect(c);
    return 0;
}
