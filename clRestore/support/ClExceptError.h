#pragma once
// Thrown by value where path translation or restore-object creation cannot go on; the catcher takes the
// code as the item's error code. Deliberately not derived from std::exception: it carries no virtuals.
#include <string>
#include <utility>

class ClExceptError {
public:
    explicit ClExceptError(int code) : code_(code), subcode_(0) {}
    // `cause`: what the user can act on, in words, where the thrower knows it (the catcher passes it on).
    ClExceptError(int code, std::string cause) : code_(code), subcode_(0), cause_(std::move(cause)) {}
    int getErrCode() const { return code_; }
    int getErrSubcode() const { return subcode_; }
    // "" when the thrower gave none.
    const std::string& getCause() const { return cause_; }

private:
    int code_;
    int subcode_;
    std::string cause_;
};
