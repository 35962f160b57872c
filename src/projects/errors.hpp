#pragma once
// The failures of the project store and the workspace. Callers turn NotFound, InvalidValue and
// AlreadyExists into their own reports (the command line prints them, the editor answers them as
// Conflict); Conflict's message is shown to the writer unchanged.
#include <string>
#include <utility>

#include "base/error.hpp"

namespace zabrel {

class NotFound : public Error {
public:
    using Error::Error;
    const char* kind() const noexcept override { return "NotFound"; }
};

class InvalidValue : public Error {
public:
    using Error::Error;
    const char* kind() const noexcept override { return "InvalidValue"; }
};

class AlreadyExists : public Error {
public:
    using Error::Error;
    const char* kind() const noexcept override { return "AlreadyExists"; }
};

// The one failure whose Russian message the writer sees as it is. reason (a short code) and soft
// are set only by the update operations; the editor puts them into its error answer.
class Conflict : public Error {
public:
    explicit Conflict(std::string message, std::string reason = {}, bool soft = false)
        : Error(std::move(message)), m_reason(std::move(reason)), m_soft(soft) {}
    const char* kind() const noexcept override { return "Conflict"; }
    const std::string& reason() const noexcept { return m_reason; }
    bool soft() const noexcept { return m_soft; }

private:
    std::string m_reason;
    bool m_soft;
};

}  // namespace zabrel
