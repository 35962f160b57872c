#pragma once
// The root of the program's own failures. Each kind has a stable name that the editor puts in
// its 500 answers ("{kind}: {text}"), so a failure can be told apart without parsing its text.
#include <stdexcept>
#include <string>

namespace zabrel {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    virtual const char* kind() const noexcept { return "Error"; }
};

// A file-system operation failed; the text carries the path and the system's own message.
class FileError : public Error {
public:
    using Error::Error;
    const char* kind() const noexcept override { return "FileError"; }
};

// The stable kind name of any exception: ours by class, the standard ones by family.
const char* kind_of(const std::exception& error) noexcept;

}  // namespace zabrel
