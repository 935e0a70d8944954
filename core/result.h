#pragma once

#include <QString>

#include <utility>
#include <variant>

// Why something could not be done, in words for the user: it names the file or the entry and gives
// the reason.
struct Failure {
    QString reason;
};

inline Failure fail(QString reason) {
    return Failure{std::move(reason)};
}

// What every operation that can fail returns: its value, or the reason it failed.
//     Result<DataTable> table = DataFile::load(path);
//     if (!table)
//         report(table.error());
template <typename T = void> class [[nodiscard]] Result {
public:
    Result(T value) : m_state(std::in_place_index<0>, std::move(value)) {}
    Result(Failure failure) : m_state(std::in_place_index<1>, std::move(failure.reason)) {}

    bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& operator*() & { return std::get<0>(m_state); }
    const T& operator*() const& { return std::get<0>(m_state); }
    T&& operator*() && { return std::get<0>(std::move(m_state)); }
    T* operator->() { return &std::get<0>(m_state); }
    const T* operator->() const { return &std::get<0>(m_state); }

    // Empty when the operation succeeded.
    QString error() const { return ok() ? QString() : std::get<1>(m_state); }

private:
    std::variant<T, QString> m_state;
};

template <> class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Failure failure) : m_error(std::move(failure.reason)), m_failed(true) {}

    bool ok() const { return !m_failed; }
    explicit operator bool() const { return ok(); }

    const QString& error() const { return m_error; }

private:
    QString m_error;
    bool m_failed = false;
};
