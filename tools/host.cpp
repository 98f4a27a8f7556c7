// `orvo host [--real] [SCRIPT]`: hosts the suite's controls through
// liborvoctl, driven by a script of one command a line, and reports what
// happens as one JSON object a line, in the order it happens.  The whole
// script is read and parsed before anything runs, so a line that does not
// parse stops it before any control is made.
#include <getopt.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli.h"
#include "orvo/globalmem.h"
#include "orvo/orvoctl.h"
#include "platform/file.h"
#include "platform/safe_file.h"

namespace orvo::cli {

// Declared before the anonymous namespace; the definition is at the end of the file, outside it.
int runHost(int argc, char **argv);

namespace {

// Printed for -h or --help. The exit statuses it lists are the kSuccess, kFailure and kUsage that
// run and runHost return.
constexpr const char *kHelp =
    "Usage: orvo host [--real] [SCRIPT]\n"
    "Host the suite's controls and drive them with a script read from SCRIPT or\n"
    "standard input ('-' too), one command a line ('#' starts a comment):\n"
    "\n"
    "  create NAME PROGID [WxH] [windowless]   a control in a window of its own\n"
    "                                           (client area 320x240 by default)\n"
    "  destroy NAME\n"
    "  mode NAME design|user                    the ambient mode (user at first)\n"
    "  set NAME PROPERTY VALUE\n"
    "  get NAME PROPERTY[(INDEX)]\n"
    "  call NAME METHOD [ARG]... [> FILE]       a handle the call returns by\n"
    "                                           reference is written to FILE\n"
    "  advance MS                               run the message loop while the\n"
    "                                           clock moves MS milliseconds\n"
    "  snapshot NAME FILE.png                   what the control's window shows\n"
    "  save NAME FILE, load NAME FILE           the properties as text\n"
    "  screen depth N                           8, 16, 24 (default) or 32 bits\n"
    "\n"
    "A VALUE or ARG is an integer, a decimal number, true or false, or a\n"
    "\"double-quoted string\" (\\\" \\\\ \\n \\t escapes); @PATH stands for two\n"
    "arguments: the handle of a new global memory block holding the bytes of\n"
    "file PATH, and its size.\n"
    "\n"
    "Output, one JSON object a line: {\"get\":\"v.Zoom\",\"value\":33},\n"
    "{\"set\":\"v.Zoom\"}, {\"call\":\"v.M\",\"value\":true,\"out\":[...]},\n"
    "{\"error\":\"v.Zoom\",\"scode\":\"0x800A017C\",\"description\":\"...\"} and\n"
    "{\"event\":\"v.ReadyStateChange\",\"args\":[4]}.\n"
    "\n"
    "  --real      run on the real clock and show the windows (SDL2): advance\n"
    "              then runs the windows for MS real milliseconds\n"
    "  -h, --help  show this help and exit\n"
    "\n"
    "Exit status: 0 when the script ran to its end (errors the controls raise\n"
    "are output, not failures), 1 when a control, a file or the display could\n"
    "not be had, 2 for a line that does not parse.\n";

// One literal of the script.
struct Literal {
    // Only the field that matches kind is meaningful. File keeps its path in text.
    enum Kind { Integer, Number, Boolean, Text, File } kind = Integer;
    int64_t integer = 0;
    double number = 0;
    bool boolean = false;
    std::string text;  // Text, or File's path
};

enum class Op { Create, Destroy, Mode, Set, Get, Call, Advance, Snapshot, Save, Load, ScreenDepth };

// One parsed, non-blank script line. Each Op reads only the fields it needs, and the defaults are
// the help's 320x240 and 24 bits.
struct Line {
    int number = 0;
    Op op = Op::Create;
    std::string name;    // the control
    std::string member;  // property, method, ProgID
    std::vector<Literal> args;
    // For get, this holds the property as written with its index, and it is used only to label the
    // output.
    std::string file;    // snapshot, save, load, call's "> FILE"
    int32_t width = 320, height = 240;
    bool windowless = false;
    bool design = false;
    uint32_t ms = 0;
    int depth = 24;
};

// --- parsing -------------------------------------------------------------------

// Splits a line into words: runs of non-blanks, or double-quoted strings
// (kept with their quotes, escapes decoded after the opening quote); '#'
// outside a string ends the line.  False for an unterminated string.
bool splitWords(std::string_view line, std::vector<std::string> &words) {
    size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        // Carriage returns count as blanks, so scripts with CRLF line ends parse the same.
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
            continue;
        }
        if (c == '#') break;
        std::string word;
        if (c == '"') {
            // The opening quote is kept as a marker that tells a string from a bare word, and the
            // closing quote is dropped. "\"ab\"cd" therefore gives two words, "\"ab" and "cd".
            word = "\"";
            ++i;
            bool closed = false;
            while (i < line.size()) {
                char d = line[i++];
                if (d == '"') {
                    closed = true;
                    break;
                }
                if (d == '\\') {
                    if (i >= line.size()) return false;
                    const char e = line[i++];
                    d = e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
                }
                word += d;
            }
            if (!closed) return false;
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' && line[i] != '#') {
                word += line[i++];
            }
        }
        words.push_back(std::move(word));
    }
    return true;
}

// The tests run in order: a quoted word, then "@" with a path (a lone "@" falls through and
// fails), then true or false, then a whole integer, then a decimal. "12" is an Integer; "1.5"
// fails as an integer at '.' and becomes a Number.
std::optional<Literal> parseLiteral(const std::string &word) {
    Literal value;
    if (word.starts_with("\"")) {
        value.kind = Literal::Text;
        value.text = word.substr(1);
        return value;
    }
    if (word.size() > 1 && word[0] == '@') {
        value.kind = Literal::File;
        value.text = word.substr(1);
        return value;
    }
    if (word == "true" || word == "false") {
        value.kind = Literal::Boolean;
        value.boolean = word == "true";
        return value;
    }
    const char *begin = word.data(), *end = word.data() + word.size();
    // An integer too large for int64 fails here with out-of-range and is read again below as a
    // Number. For example, 99999999999999999999 becomes 1e20.
    if (auto [p, ec] = std::from_chars(begin, end, value.integer); ec == std::errc() && p == end) return value;
    value.kind = Literal::Number;
    // from_chars accepts "inf" and "nan", and isfinite turns those away. A value that overflows a
    // double fails with out-of-range.
    if (auto [p, ec] = std::from_chars(begin, end, value.number); ec == std::errc() && p == end &&
                                                                  std::isfinite(value.number))
        return value;
    return std::nullopt;
}

// Rejects empty words, signs, trailing characters and values above max.
bool parseUnsigned(const std::string &word, uint32_t max, uint32_t &out) {
    const char *end = word.data() + word.size();
    auto [p, ec] = std::from_chars(word.data(), end, out);
    return ec == std::errc() && p == end && out <= max;
}

// Splits at the first 'x', so "640x480" is 640 by 480. Each side must be 1 to 16384, which means
// "0x10" is refused.
bool parseSize(const std::string &word, int32_t &width, int32_t &height) {
    const size_t x = word.find('x');
    uint32_t w = 0, h = 0;
    if (x == std::string::npos || !parseUnsigned(word.substr(0, x), 16384, w) ||
        !parseUnsigned(word.substr(x + 1), 16384, h) || w == 0 || h == 0)
        return false;
    width = static_cast<int32_t>(w);
    height = static_cast<int32_t>(h);
    return true;
}

// Parses one script line into `line`; returns the complaint, empty when
// it parsed.  A line of nothing but blanks and a comment gives `blank`.
std::string parseLine(std::string_view text, Line &line, bool &blank) {
    std::vector<std::string> words;
    if (!splitWords(text, words)) return "unterminated string";
    blank = words.empty();
    if (blank) return {};
    const std::string &command = words[0];
    const size_t n = words.size();
    // True when there are exactly count words and the name is not a quoted string.
    auto needName = [&](size_t count) { return n == count && !words[1].starts_with("\""); };
    if (command == "create") {
        line.op = Op::Create;
        if (n < 3 || n > 5 || words[1].starts_with("\"")) return "create NAME PROGID [WxH] [windowless]";
        line.name = words[1];
        line.member = words[2];
        // Any mix of a size and windowless is accepted, in any order. If a size is repeated, the
        // last one wins.
        for (size_t i = 3; i < n; ++i) {
            if (words[i] == "windowless") line.windowless = true;
            else if (!parseSize(words[i], line.width, line.height))
                return "'" + words[i] + "' is not WxH or windowless";
        }
    } else if (command == "destroy") {
        line.op = Op::Destroy;
        if (!needName(2)) return "destroy NAME";
        line.name = words[1];
    } else if (command == "mode") {
        line.op = Op::Mode;
        if (!needName(3) || (words[2] != "design" && words[2] != "user")) return "mode NAME design|user";
        line.name = words[1];
        line.design = words[2] == "design";
    } else if (command == "set") {
        line.op = Op::Set;
        if (n != 4) return "set NAME PROPERTY VALUE";
        line.name = words[1];
        line.member = words[2];
        auto value = parseLiteral(words[3]);
        // @PATH expands to two arguments, so set, which takes one value, refuses it.
        if (!value || value->kind == Literal::File) return "'" + words[3] + "' is not a value";
        line.args.push_back(*value);
    } else if (command == "get") {
        line.op = Op::Get;
        if (n != 3) return "get NAME PROPERTY[(INDEX)]";
        line.name = words[1];
        line.member = words[2];
        if (const size_t open = line.member.find('('); open != std::string::npos) {
            if (!line.member.ends_with(")")) return "'" + words[2] + "' is not PROPERTY(INDEX)";
            // The text between the parentheses becomes the index literal. "Zoom(3)" gives the
            // member "Zoom" and the index 3, while "Zoom()" leaves an empty index that parses as
            // nothing.
            auto index = parseLiteral(line.member.substr(open + 1, line.member.size() - open - 2));
            if (!index || index->kind == Literal::File) return "'" + words[2] + "' has no index value";
            line.args.push_back(*index);
            line.file = line.member;  // the name as written, for the output
            line.member.resize(open);
        }
    } else if (command == "call") {
        line.op = Op::Call;
        size_t last = n;
        // The output file can be given as a separate "> FILE" or joined as ">FILE". Anything
        // before it from word 3 on is an argument, and only call accepts @PATH.
        if (n >= 2 && words[n - 2] == ">") {
            line.file = words[n - 1];
            last = n - 2;
        } else if (n >= 1 && words[n - 1].size() > 1 && words[n - 1][0] == '>') {
            line.file = words[n - 1].substr(1);
            last = n - 1;
        }
        if (last < 3) return "call NAME METHOD [ARG]... [> FILE]";
        line.name = words[1];
        line.member = words[2];
        for (size_t i = 3; i < last; ++i) {
            auto value = parseLiteral(words[i]);
            if (!value) return "'" + words[i] + "' is not a value";
            line.args.push_back(*value);
        }
    } else if (command == "advance") {
        line.op = Op::Advance;
        // 86400000 ms is one day.
        if (n != 2 || !parseUnsigned(words[1], 86400000, line.ms)) return "advance MS (0 to 86400000)";
    } else if (command == "snapshot" || command == "save" || command == "load") {
        line.op = command == "snapshot" ? Op::Snapshot : command == "save" ? Op::Save : Op::Load;
        if (!needName(3)) return command + " NAME FILE";
        line.name = words[1];
        // The quote marker is stripped from a quoted file name.
        line.file = words[2].starts_with("\"") ? words[2].substr(1) : words[2];
    } else if (command == "screen") {
        line.op = Op::ScreenDepth;
        uint32_t depth = 0;
        if (n != 3 || words[1] != "depth" || !parseUnsigned(words[2], 32, depth) ||
            (depth != 8 && depth != 16 && depth != 24 && depth != 32))
            return "screen depth 8|16|24|32";
        line.depth = static_cast<int>(depth);
    } else {
        return "unknown command '" + command + "'";
    }
    return {};
}

// --- files -----------------------------------------------------------------------

// The whole content of a file, or of standard input for "-".
bool readWhole(const std::string &path, std::vector<uint8_t> &out) {
    out.clear();
    // Reads descriptor 0 for "-". Otherwise the file is read in 64 KiB chunks until read returns
    // 0, and a negative result fails the whole read.
    if (path == "-") return platform::readStream(0, out);
    platform::File file;
    if (!file.open(path.c_str(), platform::FileMode::Read)) return false;
    uint8_t buffer[65536];
    for (;;) {
        const int64_t got = file.read(buffer, sizeof buffer);
        if (got < 0) return false;
        if (got == 0) return true;
        out.insert(out.end(), buffer, buffer + got);
    }
}

// Script failures go to standard error with their script line number, while standard output
// carries only JSON.
void complain(int lineNumber, const std::string &what) {
    std::fprintf(stderr, "orvo: line %d: %s\n", lineNumber, what.c_str());
}

// --- output ----------------------------------------------------------------------------

std::string jsonValue(const orvoctl_variant &v) {
    char buffer[64];
    switch (v.type) {
    case ORVOCTL_VT_I2: return std::to_string(v.value.i2);
    case ORVOCTL_VT_I4: return std::to_string(v.value.i4);
    case ORVOCTL_VT_HANDLE: return std::to_string(v.value.handle);
    case ORVOCTL_VT_BOOL: return v.value.b ? "true" : "false";
    case ORVOCTL_VT_BSTR: return jsonString(v.value.text ? v.value.text : "");
    case ORVOCTL_VT_R4:
    // Non-finite values become null because JSON has no way to write them.
    case ORVOCTL_VT_R8: {
        const double d = v.type == ORVOCTL_VT_R4 ? v.value.r4 : v.value.r8;
        if (!std::isfinite(d)) return "null";
        // An R4 is formatted as a float, so 0.1f prints as 0.1 rather than as its widened double.
        auto [end, ec] = v.type == ORVOCTL_VT_R4 ? std::to_chars(buffer, buffer + sizeof buffer, v.value.r4)
                                                  : std::to_chars(buffer, buffer + sizeof buffer, v.value.r8);
        return ec == std::errc() ? std::string(buffer, end) : "null";
    }
    // A by-reference value is printed as the value it points to.
    case ORVOCTL_VT_BYREF: return v.value.ref ? jsonValue(*v.value.ref) : "null";
    default: return "null";
    }
}

void printLine(const std::string &text) {
    std::fputs(text.c_str(), stdout);
    std::fputc('\n', stdout);
    flushOutput();
}

void printError(const std::string &what, const orvoctl_exception &error) {
    char scode[16];
    // The scode is printed as eight upper-case hex digits. "0x800A017C" plus its NUL fits in the
    // 16 bytes.
    std::snprintf(scode, sizeof scode, "0x%08X", error.scode);
    printLine("{\"error\":" + jsonString(what) + ",\"scode\":\"" + scode + "\",\"description\":" +
              jsonString(error.description) + "}");
}

// --- running -------------------------------------------------------------------------

struct Hosted {
    // Its address is the event callback's user data. The map holds it through a unique_ptr, so the
    // address stays fixed while other controls are added or erased.
    std::string name;
    orvoctl_host host = 0;
    orvoctl_control control = 0;
};

// The control is named by the script's name for it, so the label is "v.ReadyStateChange" rather
// than a handle.
void printEvent(void *user, orvoctl_control, int32_t, const char *name, orvoctl_variant *args, size_t count) {
    const auto *hosted = static_cast<const Hosted *>(user);
    std::string out = "{\"event\":" + jsonString(hosted->name + "." + name) + ",\"args\":[";
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) out += ',';
        out += jsonValue(args[i]);
    }
    printLine(out + "]}");
}

// Global memory blocks made for @PATH arguments, freed when the line ends.
class Blocks {
public:
    // Frees every block when call returns, whether it succeeded or failed.
    ~Blocks() {
        for (HGLOBAL block : blocks_) GlobalFree(block);
    }
    bool add(const std::string &path, orvoctl_variant &handle, orvoctl_variant &size) {
        std::vector<uint8_t> bytes;
        // The limit keeps the size within the int32 passed as the second argument.
        if (!readWhole(path, bytes) || bytes.size() > 0x7FFFFFFF) return false;
        HGLOBAL block = GlobalAlloc(GHND, bytes.size());
        if (block == nullptr) return false;
        // The block is recorded before it is locked, so the destructor frees it even if the lock
        // fails. An empty file gets a zero-size block that is never locked.
        blocks_.push_back(block);
        if (!bytes.empty()) {
            void *p = GlobalLock(block);
            if (p == nullptr) return false;
            std::memcpy(p, bytes.data(), bytes.size());
            GlobalUnlock(block);
        }
        handle.type = ORVOCTL_VT_HANDLE;
        // The block is passed as an integer handle that holds the pointer's value.
        handle.value.handle = static_cast<int64_t>(reinterpret_cast<intptr_t>(block));
        size.type = ORVOCTL_VT_I4;
        size.value.i4 = static_cast<int32_t>(bytes.size());
        return true;
    }

private:
    std::vector<HGLOBAL> blocks_;
};

// The literal as a value (text borrowed from the literal); false for @PATH.
bool toValue(const Literal &literal, orvoctl_variant &out) {
    // Integers outside int32 are sent as R8, and an R8 is exact only up to 2^53. The text stays
    // owned by the literal, which must outlive the call that uses it.
    out = orvoctl_variant{};
    switch (literal.kind) {
    case Literal::Integer:
        if (literal.integer >= INT32_MIN && literal.integer <= INT32_MAX) {
            out.type = ORVOCTL_VT_I4;
            out.value.i4 = static_cast<int32_t>(literal.integer);
        } else {
            out.type = ORVOCTL_VT_R8;
            out.value.r8 = static_cast<double>(literal.integer);
        }
        return true;
    case Literal::Number:
        out.type = ORVOCTL_VT_R8;
        out.value.r8 = literal.number;
        return true;
    case Literal::Boolean:
        out.type = ORVOCTL_VT_BOOL;
        out.value.b = literal.boolean;
        return true;
    case Literal::Text:
        out.type = ORVOCTL_VT_BSTR;
        out.value.text = literal.text.c_str();
        return true;
    case Literal::File: return false;
    }
    return false;
}

class Script {
public:
    explicit Script(bool real) : real_(real) {}
    // Shuts the library down when the script ends, after run has returned.
    ~Script() { orvoctl_shutdown(); }

    // The exit status.
    int run(const std::vector<Line> &lines) {
        // Only --real asks for the real clock and the display. Without it, time moves only through
        // advance.
        int code = orvoctl_init(ORVOCTL_VERSION, real_ ? ORVOCTL_INIT_REAL_CLOCK | ORVOCTL_INIT_DISPLAY : 0);
        if (code != ORVOCTL_OK) {
            std::fprintf(stderr, "orvo: host: %s\n", orvoctl_error_text(code));
            return kFailure;
        }
        for (const Line &line : lines) {
            // kQuit ends the script early but still reaches finishOutput. Any other failure
            // returns at once with that status.
            const int status = step(line);
            if (status == kQuit) break;
            if (status != kSuccess) return status;
        }
        return finishOutput() ? kSuccess : kFailure;
    }

private:
    // This is never an exit status; it is internal to run and step.
    static constexpr int kQuit = -1;

    // Complains by itself, so callers only need to return kFailure.
    Hosted *find(const Line &line) {
        const auto found = hosted_.find(line.name);
        if (found != hosted_.end()) return found->second.get();
        complain(line.number, "no control named '" + line.name + "'");
        return nullptr;
    }

    int step(const Line &line) {
        switch (line.op) {
        case Op::Create: return create(line);
        case Op::Destroy: {
            Hosted *h = find(line);
            if (h == nullptr) return kFailure;
            orvoctl_host_destroy(h->host);
            // Erasing the entry frees the Hosted that was the control's event user data, after the
            // host is destroyed.
            hosted_.erase(line.name);
            return kSuccess;
        }
        case Op::Mode: {
            Hosted *h = find(line);
            if (h == nullptr) return kFailure;
            // The library takes 1 for user mode and 0 for design mode.
            orvoctl_set_user_mode(h->control, line.design ? 0 : 1);
            return kSuccess;
        }
        case Op::Set: return set(line);
        case Op::Get: return get(line);
        case Op::Call: return call(line);
        case Op::Advance: return orvoctl_advance(line.ms) == ORVOCTL_E_QUIT ? kQuit : kSuccess;
        case Op::Snapshot: {
            Hosted *h = find(line);
            if (h == nullptr) return kFailure;
            if (const int code = orvoctl_snapshot_png(h->control, line.file.c_str()); code != ORVOCTL_OK) {
                complain(line.number, line.file + ": " + orvoctl_error_text(code) +
                                          (errno ? std::string(": ") + std::strerror(errno) : std::string()));
                return kFailure;
            }
            return kSuccess;
        }
        case Op::Save: return save(line);
        case Op::Load: return load(line);
        case Op::ScreenDepth: orvoctl_set_screen_depth(line.depth); return kSuccess;
        }
        return kSuccess;
    }

    int create(const Line &line) {
        if (hosted_.count(line.name) != 0) {
            complain(line.number, "a control named '" + line.name + "' exists");
            return kFailure;
        }
        auto h = std::make_unique<Hosted>();
        h->name = line.name;
        // The window title is the script's name and the ProgID, for example "v - PROGID".
        int code = orvoctl_host_create(line.width, line.height, (line.name + " - " + line.member).c_str(),
                                       real_ ? ORVOCTL_HOST_SHOW : 0, &h->host);
        if (code == ORVOCTL_OK) {
            code = orvoctl_control_create(h->host, line.member.c_str(), 0, 0, 0, 0,
                                          line.windowless ? ORVOCTL_CONTROL_WINDOWLESS : 0, &h->control);
            // If the control cannot be made, its host window is destroyed and nothing is kept
            // under the name.
            if (code != ORVOCTL_OK) orvoctl_host_destroy(h->host);
        }
        if (code != ORVOCTL_OK) {
            complain(line.number, line.member + ": " + orvoctl_error_text(code));
            return kFailure;
        }
        // h.get() stays valid after the move below, because only the unique_ptr moves, not the
        // Hosted it holds.
        orvoctl_set_event_callback(h->control, printEvent, h.get());
        hosted_[line.name] = std::move(h);
        return kSuccess;
    }

    int set(const Line &line) {
        Hosted *h = find(line);
        if (h == nullptr) return kFailure;
        orvoctl_variant value;
        // args[0] is never a File here, because parseLine refuses @PATH for set.
        toValue(line.args[0], value);
        orvoctl_exception error{};
        const std::string what = line.name + "." + line.member;
        // An error raised by the control is printed as JSON, and the script goes on, as the help
        // promises.
        if (orvoctl_put(h->control, line.member.c_str(), &value, &error) != ORVOCTL_OK) printError(what, error);
        else printLine("{\"set\":" + jsonString(what) + "}");
        return kSuccess;
    }

    int get(const Line &line) {
        Hosted *h = find(line);
        if (h == nullptr) return kFailure;
        std::vector<orvoctl_variant> indices(line.args.size());
        for (size_t i = 0; i < line.args.size(); ++i) toValue(line.args[i], indices[i]);
        orvoctl_variant result{};
        orvoctl_exception error{};
        // The label uses the property as written, index included, for example "v.Item(2)".
        const std::string what = line.name + "." + (line.file.empty() ? line.member : line.file);
        if (orvoctl_get(h->control, line.member.c_str(), indices.data(), indices.size(), &result, &error) !=
            ORVOCTL_OK) {
            printError(what, error);
        } else {
            printLine("{\"get\":" + jsonString(what) + ",\"value\":" + jsonValue(result) + "}");
        }
        // The result is cleared after it is printed, which releases anything the library put in
        // it.
        orvoctl_variant_clear(&result);
        return kSuccess;
    }

    int call(const Line &line) {
        Hosted *h = find(line);
        if (h == nullptr) return kFailure;
        // The script's arguments, @PATH as two.
        Blocks blocks;
        std::vector<orvoctl_variant> given;
        for (const Literal &literal : line.args) {
            orvoctl_variant value{}, size{};
            if (literal.kind == Literal::File) {
                if (!blocks.add(literal.text, value, size)) {
                    // EIO stands in when the failed read left errno unset.
                    complain(line.number, literal.text + ": " + std::strerror(errno ? errno : EIO));
                    return kFailure;
                }
                given.push_back(value);
                given.push_back(size);
            } else {
                toValue(literal, value);
                given.push_back(value);
            }
        }
        // Outputs take their places among the arguments, as the method
        // declares them.
        orvoctl_member member{};
        uint16_t types[32] = {};
        size_t declared = 0;
        std::vector<orvoctl_variant> args;
        std::vector<std::unique_ptr<orvoctl_variant>> outputs;
        size_t next = 0;
        // Up to 32 declared parameter types are read. Each BYREF slot gets a fresh output, and the
        // other slots take the given values in order. For a method declared (I4, BYREF, BSTR) with
        // the values 5 and "x", the arguments are 5, a reference to output 0, and "x".
        if (orvoctl_describe(h->control, line.member.c_str(), &member, types, 32, &declared) == ORVOCTL_OK) {
            for (size_t i = 0; i < declared && i < 32; ++i) {
                if (types[i] == ORVOCTL_VT_BYREF) {
                    // Outputs are held through unique_ptr so their addresses stay fixed while the
                    // vector grows.
                    outputs.push_back(std::make_unique<orvoctl_variant>());
                    orvoctl_variant out{};
                    out.type = ORVOCTL_VT_BYREF;
                    out.value.ref = outputs.back().get();
                    args.push_back(out);
                } else if (next < given.size()) {
                    args.push_back(given[next++]);
                }
            }
        }
        while (next < given.size()) args.push_back(given[next++]);

        orvoctl_variant result{};
        orvoctl_exception error{};
        const std::string what = line.name + "." + line.member;
        int status = kSuccess;
        if (orvoctl_call(h->control, line.member.c_str(), args.data(), args.size(), &result, &error) != ORVOCTL_OK) {
            printError(what, error);
        } else {
            std::string out = "{\"call\":" + jsonString(what) + ",\"value\":" + jsonValue(result);
            if (!outputs.empty()) {
                out += ",\"out\":[";
                for (size_t i = 0; i < outputs.size(); ++i) {
                    if (i > 0) out += ',';
                    out += jsonValue(*outputs[i]);
                }
                out += "]";
            }
            printLine(out + "}");
            // The outputs are written to the file before the loop below frees their handles.
            if (!line.file.empty()) status = writeHandle(line, outputs);
        }
        orvoctl_variant_clear(&result);
        // The handles a call hands out belong to the host.
        for (auto &output : outputs) {
            // A handle output is freed whether or not it was written out.
            if (output->type == ORVOCTL_VT_HANDLE && output->value.handle != 0)
                GlobalFree(reinterpret_cast<HGLOBAL>(static_cast<intptr_t>(output->value.handle)));
            orvoctl_variant_clear(output.get());
        }
        return status;
    }

    // The block of the first non-null handle output, as the file's content.
    int writeHandle(const Line &line, const std::vector<std::unique_ptr<orvoctl_variant>> &outputs) {
        for (const auto &output : outputs) {
            if (output->type != ORVOCTL_VT_HANDLE || output->value.handle == 0) continue;
            HGLOBAL block = reinterpret_cast<HGLOBAL>(static_cast<intptr_t>(output->value.handle));
            // An empty block writes an empty file. A block that cannot be locked ends the search
            // and falls through to the complaint below.
            const size_t size = GlobalSize(block);
            const auto *bytes = static_cast<const uint8_t *>(GlobalLock(block));
            if (size > 0 && bytes == nullptr) break;
            const bool written = platform::replaceWholeFile(line.file.c_str(), {std::span<const uint8_t>(bytes, size)});
            // errno is saved before GlobalUnlock, which could change it.
            const int cause = errno;
            GlobalUnlock(block);
            if (!written) {
                complain(line.number, line.file + ": " + std::strerror(cause));
                return kFailure;
            }
            return kSuccess;
        }
        complain(line.number, "the call returned no handle to write to " + line.file);
        return kFailure;
    }

    int save(const Line &line) {
        Hosted *h = find(line);
        if (h == nullptr) return kFailure;
        char *text = nullptr;
        size_t length = 0;
        if (const int code = orvoctl_save_text(h->control, &text, &length); code != ORVOCTL_OK) {
            complain(line.number, line.name + ": " + orvoctl_error_text(code));
            return kFailure;
        }
        const bool written = platform::replaceWholeFile(
            line.file.c_str(), {std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(text), length)});
        // errno is saved before orvoctl_free, so the message reports the write's failure.
        const int cause = errno;
        orvoctl_free(text);
        if (!written) {
            complain(line.number, line.file + ": " + std::strerror(cause));
            return kFailure;
        }
        return kSuccess;
    }

    int load(const Line &line) {
        Hosted *h = find(line);
        if (h == nullptr) return kFailure;
        std::vector<uint8_t> bytes;
        if (!readWhole(line.file, bytes)) {
            complain(line.number, line.file + ": " + std::strerror(errno ? errno : EIO));
            return kFailure;
        }
        orvoctl_exception error{};
        const int code = orvoctl_load_text(h->control, reinterpret_cast<const char *>(bytes.data()), bytes.size(),
                                           &error);
        // A malformed file fails the script. Any other error is treated as raised by the control
        // and printed as JSON.
        if (code == ORVOCTL_E_FORMAT) {
            complain(line.number, line.file + ": " + error.description);
            return kFailure;
        }
        if (code != ORVOCTL_OK) printError(line.name, error);
        return kSuccess;
    }

    bool real_;
    std::map<std::string, std::unique_ptr<Hosted>> hosted_;
};

}  // namespace

int runHost(int argc, char **argv) {
    static const option kOptions[] = {
        {"real", no_argument, nullptr, 'r'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    bool real = false;
    // Setting optind to 0 makes getopt start afresh on this argv. The leading ':' in the option
    // string stops getopt from printing its own messages, so every refused option goes through
    // refusedOption.
    optind = 0;
    for (int c; (c = getopt_long(argc, argv, ":h", kOptions, nullptr)) != -1;) {
        switch (c) {
        case 'r': real = true; break;
        case 'h': std::fputs(kHelp, stdout); return kSuccess;
        default: return refusedOption("host", argv, c);
        }
    }
    if (argc - optind > 1) return usageError("host", "more than one SCRIPT given");
    // With no SCRIPT, standard input is read.
    const std::string path = optind < argc ? argv[optind] : "-";

    std::vector<uint8_t> bytes;
    if (!readWhole(path, bytes)) {
        reportError(path, std::strerror(errno ? errno : EIO));
        return kFailure;
    }
    std::vector<Line> lines;
    const std::string_view text(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    int number = 0;
    // Lines are numbered from 1, counting blank ones. A final line without '\n' is still parsed,
    // and a trailing '\n' adds no extra line.
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        Line line;
        line.number = ++number;
        bool blank = false;
        if (const std::string why = parseLine(text.substr(start, end - start), line, blank); !why.empty()) {
            std::fprintf(stderr, "orvo: %s: line %d: %s\n", path == "-" ? "standard input" : path.c_str(), number,
                         why.c_str());
            // The first bad line stops everything before any control is made.
            return kUsage;
        }
        if (!blank) lines.push_back(std::move(line));
        start = end + 1;
    }
    // An empty script still starts and shuts down the library and finishes the output.
    Script script(real);
    return script.run(lines);
}

}  // namespace orvo::cli
