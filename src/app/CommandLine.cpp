#include "app/CommandLine.h"

#include <algorithm>
#include <sys/stat.h>

namespace commandline {

namespace {

// HOST:PORT, the port a number from 1 to 65535.
bool validSnapcast(const std::string &address)
{
    const auto colon = address.rfind(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    bool ok = false;
    const int port = QString::fromStdString(address.substr(colon + 1)).toInt(&ok);
    return ok && port > 0 && port < 65536;
}

} // namespace

Parsed parse(const std::vector<std::string> &arguments, const std::function<bool(const std::string &)> &exists)
{
    Parsed parsed;
    const auto end = std::find(arguments.begin(), arguments.end(), std::string("--"));
    std::vector<std::string> options(arguments.begin(), end);
    bool help = false;
    bool showVersion = false;
    parsed.remote = remote::takeOptions(options);
    QString unknown;
    QString wrong;
    for (const std::string &arg : options) {
        if (arg == "--help" || arg == "-h")
            help = true;
        else if (arg == "--version")
            showVersion = true;
        else if (arg == "--guest-lock")
            parsed.guestLock = true;
        else if (arg == "--avoid-recent")
            parsed.avoidRecent = true;
        else if (arg == "--level-loudness")
            parsed.levelLoudness = true;
        else if (arg == "--fair-turns")
            parsed.fairTurns = true;
        else if (arg == "--vote-skip")
            parsed.voteSkip = true;
        else if (arg == "--resume")
            parsed.resume = true;
        else if (arg == "--snapcast")
            parsed.snapcast = kSnapcastDefault;
        else if (arg.starts_with("--snapcast=")) {
            parsed.snapcast = arg.substr(11);
            if (!validSnapcast(parsed.snapcast) && wrong.isEmpty())
                wrong = "--snapcast takes HOST:PORT, not " + QString::fromLocal8Bit(parsed.snapcast);
        } else if (arg.starts_with("--snapcast-rate=")) {
            bool ok = false;
            parsed.snapcastRate = QString::fromStdString(arg.substr(16)).toInt(&ok);
            if ((!ok || parsed.snapcastRate < 8000 || parsed.snapcastRate > 48000) && wrong.isEmpty())
                wrong = "--snapcast-rate takes a rate of 8000 to 48000 Hz";
        }
        // "-" alone is a name like any other.
        else if (arg.size() > 1 && arg.front() == '-' && !exists(arg)) {
            if (unknown.isEmpty())
                unknown = "unknown option " + QString::fromLocal8Bit(arg);
        } else
            parsed.sources.push_back(arg);
    }
    if (end != arguments.end())
        parsed.sources.insert(parsed.sources.end(), end + 1, arguments.end());

    if (help)
        parsed.action = Action::Help;
    else if (showVersion)
        parsed.action = Action::Version;
    else if (!unknown.isEmpty() || !wrong.isEmpty() || !parsed.remote.error.isEmpty()) {
        parsed.action = Action::Refuse;
        parsed.error = !unknown.isEmpty() ? unknown : !wrong.isEmpty() ? wrong : parsed.remote.error;
    }
    return parsed;
}

Parsed parse(const std::vector<std::string> &arguments)
{
    return parse(arguments, [](const std::string &path) {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0;
    });
}

QString usage()
{
    return QStringLiteral(
        "Usage: jubilo [OPTION]... [FOLDER | PLAYLIST | TRACK [TRACK]...]\n"
        "A jukebox for MP3 files. It loads the MP3 files of the folder it was started\n"
        "in, then its first argument: a folder, a .pls, .m3u or .m3u8 playlist, or a\n"
        "track, whose folder loads and which plays first; further tracks wait in the\n"
        "play queue. A second start hands its arguments to the running jukebox.\n"
        "\n"
        "  --guest-lock             start with the guest lock on; its PIN, 4 to 8\n"
        "                           digits, is the first line of standard input\n"
        "  --avoid-recent           JukeBox play picks no track heard lately\n"
        "  --level-loudness         every track plays at the same loudness\n"
        "  --fair-turns             the phone remote's guests (and the host) take\n"
        "                           turns in the queue\n"
        "  --vote-skip              guests may vote to skip the song that plays\n"
        "  --resume                 keep the session, and start where the last kept\n"
        "                           one ended: its sources, queue and track\n"
        "  --remote[=ADDRESS:PORT]  turn the phone remote on: on every LAN address of\n"
        "                           the machine at port 8400, or on ADDRESS only\n"
        "                           ([::1]:8400 for IPv6, port 0 for any free port,\n"
        "                           :PORT for the LAN on another port)\n"
        "  --remote-songs=N         songs one guest may have waiting, 1 to 99 (3)\n"
        "  --snapcast[=HOST:PORT]   Whole House: play through Snapcast, sending the\n"
        "                           music to snapserver's tcp source (127.0.0.1:4953)\n"
        "  --snapcast-rate=HZ       the rate that source takes, when it is not each\n"
        "                           track's own (sampleformat=48000:16:2: 48000)\n"
        "  -h, --help               show this help and end\n"
        "  --version                show the version and end\n"
        "  --                       every later argument is a path, even one that\n"
        "                           looks like an option\n"
        "\n"
        "An argument that begins with \"-\" and names an existing file or folder opens\n"
        "as one. Qt's own options, such as -platform NAME, are taken as well.\n"
        "See jubilo(1).\n");
}

QString version()
{
    return QStringLiteral("jubilo " JUBILO_VERSION);
}

} // namespace commandline
