#include "app/run_log.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/path.h"
#include "platform/platform.h"
#include "platform/safe_files.h"
#include "platform/user_folders.h"
#include "text/log.h"
#include "text/utf8.h"

namespace {

constexpr wchar_t kRunLogName[] = L"launcher.log";
constexpr wchar_t kOldRunLogName[] = L"launcher.log.1";

std::chrono::steady_clock::time_point g_verboseStart;

std::string WithoutCredentials(std::string text);

void WriteToStandardError(std::string_view line) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - g_verboseStart).count();
    char prefix[48];
    const int length = std::snprintf(prefix, sizeof prefix, "[velmora %8.3f] ", seconds);
    std::string whole(prefix, length > 0 ? static_cast<std::size_t>(length) : 0);
    whole.append(WithoutCredentials(std::string(line)));
    whole += '\n';
    // One write per line, so lines from two threads never interleave.
    std::fwrite(whole.data(), 1, whole.size(), stderr);
    std::fflush(stderr);
}

// A field as one printable piece of a line: what the console refuses is U+FFFD (LogText),
// and the tab and line end it keeps are '?' here, since a record is one line.
std::string Printable(std::string_view text) {
    std::string out = LogText(Utf8ToWide(text));
    for (char& c : out)
        if (c == '\t' || c == '\n')
            c = '?';
    return out;
}

// A user name or password in an address (scheme://user:password@host/) is a secret the log
// must not keep: each address's user part becomes "***".
std::string WithoutCredentials(std::string text) {
    std::size_t from = 0;
    while ((from = text.find("://", from)) != std::string::npos) {
        const std::size_t start = from + 3;
        const std::size_t end = text.find_first_of("/?#\" \t", start);
        const std::size_t at = text.rfind('@', end == std::string::npos ? text.size() : end - 1);
        if (at != std::string::npos && at >= start && (end == std::string::npos || at < end)) {
            text.replace(start, at - start, "***");
            from = start + 4;
        } else {
            from = start;
        }
    }
    return text;
}

std::string Quoted(std::wstring_view text) {
    std::string inner = Printable(WideToUtf8(text));
    std::string out = "\"";
    for (const char c : inner) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

bool VerboseRequested(bool verbose) {
    const char* debug = std::getenv("VELMORA_DEBUG");
    return verbose || (debug != nullptr && std::strcmp(debug, "1") == 0);
}

void StartVerboseLog(bool enabled) {
    if (!enabled) {
        SetLogSink(nullptr);
        return;
    }
    g_verboseStart = std::chrono::steady_clock::now();
    SetLogSink(WriteToStandardError);
}

std::string FormatRunRecord(const RunRecord& record, std::int64_t time) {
    char stamp[32] = "?";
    const std::time_t when = static_cast<std::time_t>(time);
    std::tm parts{};
    if (const std::tm* utc = std::gmtime(&when)) {
        parts = *utc;
        std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &parts);
    }
    std::string line = std::string(stamp) + " velmora-launcher " + Printable(record.version) +
                       " exit=" + std::to_string(record.exitStatus) +
                       " outcome=" + Printable(record.outcome);
    if (record.installerStatus >= 0)
        line += " installer=" + std::to_string(record.installerStatus);
    line += " url=" + Quoted(record.url) + " path=" + Quoted(record.path);
    if (!record.switches.empty())
        line += " switches=\"" + Printable(record.switches) + "\"";
    if (record.failure.IsFailure())
        line += " cause=" + Quoted(Utf8ToWide(std::string_view(DescribeFailure(record.failure))));
    if (!record.deltas.empty())
        line += " deltas=" + Quoted(Utf8ToWide(std::string_view(record.deltas)));
    return WithoutCredentials(std::move(line));
}

bool RunLogFolder(std::wstring& out) {
    return platform::GetLauncherFolder(platform::kStateFolder, out);
}

bool AppendRunLog(const std::wstring& folder, const std::string& line, std::int64_t limit) {
    if (folder.empty() || !platform::CreateFolders(folder))
        return false;
    platform::TrustedFolder place;
    if (!place.Open(folder))
        return false;
    platform::UniqueFile file = place.OpenFile(kRunLogName, platform::FileAccess::kAppend);
    if (file == nullptr)
        return false;
    std::int64_t size = 0;
    if (platform::GetOpenFileSize(file.get(), size) && size >= limit) {
        file.reset();
        std::wstring current;
        std::wstring old;
        // The rename moves the entry itself, so a link someone put there is moved, never
        // followed; the fresh file is again opened below the folder.
        if (platform::JoinPath(folder, kRunLogName, current) &&
            platform::JoinPath(folder, kOldRunLogName, old))
            platform::ReplaceFile(current, old);
        file = place.OpenFile(kRunLogName, platform::FileAccess::kAppend);
        if (file == nullptr)
            return false;
    }
    const std::string whole = line + "\n";
    const bool written = std::fwrite(whole.data(), 1, whole.size(), file.get()) == whole.size();
    return platform::CloseFile(file) && written;
}
