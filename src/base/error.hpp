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

// A file or folder could not be written for a reason the writer can mend: no room left on the
// disk, no permission to write into the folder, a disk that is read-only. The text is the
// writer's Russian message, naming the place and what to do; the editor shows it as it is.
class WriteRefused : public FileError {
public:
    using FileError::FileError;
    const char* kind() const noexcept override { return "WriteRefused"; }
};

// The stable kind name of any exception: ours by class, the standard ones by family.
const char* kind_of(const std::exception& error) noexcept;

}  // namespace zabrel
