/*
 * Builds a tool's command line on Boost.Program_options. The constructor first makes sure
 * descriptors 0 to 2 are open, then the caller adds options and operands, and operand() must come
 * before parse. parse turns each operand into a hidden positional option "operand-N" bound to the
 * caller's string, and answers --help and --version before notify. It reports Boost's errors in
 * one line, then checks for operands that are missing or empty. finish turns an outcome other than
 * Run into output and an exit status, and parseCount reads bounded decimal counts.
 */
#include "tools/cli/CommandLine.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ostream>
#include <sstream>

namespace fcltool {
namespace {

namespace po = boost::program_options;

// "A", "A and B", "A, B and C".
std::string operandList(const std::vector<std::pair<std::string, std::string*>>& operands) {
    std::string names;
    for (size_t i = 0; i < operands.size(); ++i) {
        // Each name after the first is joined with " and " if it is the last, else with ", ". With
        // three operands this gives "A", then ", B", then " and C"; with two it gives "A and B".
        names += (i == 0 ? "" : i + 1 == operands.size() ? " and " : ", ") + operands[i].first;
    }
    return names;
}

// "A is required", "A and B are both required", "A, B and C are all required".
std::string allRequired(const std::vector<std::pair<std::string, std::string*>>& operands) {
    return operandList(operands) + (operands.size() == 1   ? " is required"
                                    : operands.size() == 2 ? " are both required"
                                                           : " are all required");
}

}  // namespace

void keepStandardDescriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        // Only a descriptor the check reports as closed (EBADF) is reopened; an open one, or one
        // whose check failed for another reason, is left as it is.
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // The lowest free descriptor is the one closed: those below it are open.
        const int opened = open("/dev/null", (fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) | O_NOCTTY);
        // open returns the lowest free descriptor, so anything other than fd (-1 included, when
        // /dev/null cannot be opened) ends the process with status 2 through _exit, before any
        // stream is written.
        if (opened != fd) {
            _exit(2);
        }
    }
}

CommandLine::CommandLine(std::string tool, std::string synopsis, std::string about, std::string exitStatus)
    : tool_(std::move(tool)),
      synopsis_(std::move(synopsis)),
      about_(std::move(about)),
      exitStatus_(std::move(exitStatus)),
      visible_("Options") {
    keepStandardDescriptors();
    visible_.add_options()("help,h", "show this help and exit")("version", "show the version and exit");
}

void CommandLine::operand(const std::string& name, std::string* value) {
    operands_.emplace_back(name, value);
}

std::string CommandLine::usage() const {
    std::ostringstream text;
    text << "Usage: " << tool_ << " " << synopsis_ << "\n" << about_ << "\n\n" << visible_ << "\n" << exitStatus_;
    return text.str();
}

bool CommandLine::given(const std::string& name) const {
    // count alone is also true for an option filled from its default_value; defaulted() tells
    // those apart from values the user typed.
    return values_.count(name) != 0 && !values_[name].defaulted();
}

Parsed CommandLine::parse(int argc, const char* const* argv, std::string* message) {
    po::options_description all;
    all.add(visible_);
    po::positional_options_description positional;
    for (size_t i = 0; i < operands_.size(); ++i) {
        // Added to `all` but not to `visible_`, so usage never lists these names; each takes
        // exactly one word, in the order the operands were added.
        const std::string name = "operand-" + std::to_string(i);
        // The value is bound to the caller's string, which Boost fills only at notify, past the
        // --help and --version returns.
        all.add_options()(name.c_str(), po::value<std::string>(operands_[i].second));
        positional.add(name.c_str(), 1);
    }
    try {
        // A long option is taken only when spelled whole: a prefix guessed (--list for --listen) would run what the
        // user did not ask for.
        const int style = po::command_line_style::default_style & ~po::command_line_style::allow_guessing;
        po::store(po::command_line_parser(argc, const_cast<char**>(argv))
                      .options(all)
                      .positional(positional)
                      .style(style)
                      .run(),
                  values_);
        // Checked before notify, so --help and --version answer even when something notify would
        // check is wrong.
        if (values_.count("help") != 0) {
            *message = usage();
            return Parsed::Help;
        }
        if (values_.count("version") != 0) {
            *message = versionLine(tool_);
            return Parsed::Version;
        }
        po::notify(values_);
    } catch (const po::too_many_positional_options_error&) {
        *message = "too many operands: give " + operandList(operands_) + " only";
        return Parsed::Error;
    } catch (const po::error& error) {
        *message = error.what();
        return Parsed::Error;
    }
    size_t missing = 0;
    for (size_t i = 0; i < operands_.size(); ++i) {
        if (values_.count("operand-" + std::to_string(i)) == 0) {
            ++missing;
        }
    }
    // With none of them given, one line names them all: "SOURCE and COPY are both required" rather
    // than only the first.
    if (missing == operands_.size() && !operands_.empty()) {
        *message = allRequired(operands_);
        return Parsed::Error;
    }
    // Otherwise the first operand missing, in order, is the one reported.
    for (size_t i = 0; i < operands_.size(); ++i) {
        if (values_.count("operand-" + std::to_string(i)) == 0) {
            *message = operands_[i].first + " is required";
            return Parsed::Error;
        }
        // A word given as "" is counted as given, so it is refused here on its own.
        if (operands_[i].second->empty()) {
            *message = operands_[i].first + " must not be empty";
            return Parsed::Error;
        }
    }
    return Parsed::Run;
}

std::string versionLine(const std::string& tool) {
    // FCL_VERSION is joined to " " as adjacent string literals at compile time, so it must expand
    // to a string literal.
    return tool + " " FCL_VERSION;
}

int finish(Parsed outcome, const std::string& tool, const std::string& message, std::ostream& out, std::ostream& err) {
    switch (outcome) {
        case Parsed::Help:
        case Parsed::Version:
            // A newline is added only when the message does not already end in one.
            out << message << (message.empty() || message.back() == '\n' ? "" : "\n") << std::flush;
            return 0;
        case Parsed::Error:
        // Both Error and Run reach the error line below, with status 2.
        case Parsed::Run:
            break;
    }
    err << tool << ": " << message << "\nTry '" << tool << " --help' for more information.\n" << std::flush;
    return 2;
}

bool parseCount(const std::string& text, uint64_t most, uint64_t* value) {
    // Accepting only digits keeps stoull from taking a sign or spaces. At most 19 digits is below
    // 10^19, under 2^64 (about 1.8×10^19), so stoull cannot overflow; 20 digits are refused even
    // when they would fit.
    if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    const uint64_t read = std::stoull(text);
    if (read > most) {
        return false;
    }
    *value = read;
    return true;
}

}  // namespace fcltool
