#pragma once
// The program's command line: its options, the sources to open, and what to
// say for --help, --version and a wrong option.
//
// Not QCommandLineParser: it has no option with an optional value
// (--remote, --remote=ADDRESS:PORT) and would take "--remote-songs 3" and
// "--remote FOLDER" as an option with its value; it refuses every unknown
// "-name" where a file of that name has always opened; and it holds the
// arguments as text, where a path is the shell's bytes.

#include "remote/RemoteOptions.h"

#include <QString>
#include <functional>
#include <string>
#include <vector>

namespace commandline {

// Where --snapcast sends the music without a value: a snapserver on this
// machine, at the port of the tcp source its configuration names.
inline constexpr const char *kSnapcastDefault = "127.0.0.1:4953";

enum class Action { Run, Help, Version, Refuse };

struct Parsed {
    Action action = Action::Run;
    // What to open, in the order given: every argument that is no option.
    std::vector<std::string> sources;
    bool guestLock = false;
    bool avoidRecent = false;
    bool levelLoudness = false;
    bool fairTurns = false;
    bool voteSkip = false;
    bool resume = false;
    remote::Options remote;
    // Whole House: Snapcast's tcp source to send the music to (HOST:PORT),
    // empty to play on the speakers; the rate it takes, 0 for each track's.
    std::string snapcast;
    int snapcastRate = 0;
    // Why the command line was refused, for Action::Refuse.
    QString error;
};

// --help or --version anywhere before "--" wins over a wrong option, so that
// the usage shows whatever else was typed. An argument that begins with "-"
// and is none of ours is a source when it names something that exists, as
// it always was, and a wrong option otherwise; after "--" every argument is
// a source.
Parsed parse(const std::vector<std::string> &arguments, const std::function<bool(const std::string &)> &exists);
// The same, asking the file system.
Parsed parse(const std::vector<std::string> &arguments);

QString usage();
// "jubilo 3.1".
QString version();

} // namespace commandline
