#pragma once
// The private copy of a code folder that the documents-from-code agent
// works in, and the quick test whether a folder holds code at all. Both
// walk without following links and run off the event loop.
#include <QCoro/QCoroTask>
#include <QString>

#include <functional>

struct CodeCopy
{
    qint64 files = 0;
    qint64 bytes = 0;
    qint64 skipped = 0;
    bool operator==(const CodeCopy &) const = default;
};

struct CodeCopyLimits
{
    qint64 fileBytes = 2097152;
    qint64 totalBytes = 314572800;
    qint64 files = 40000;
    // Fault seams (tests run as root, where nothing is unreadable): a path
    // whose size cannot be read, and one whose copy fails.
    std::function<bool(const QString &path)> sizeFails;
    std::function<bool(const QString &path)> copyFails;
};

namespace CodeCopies {

// Copies source (trailing separators dropped; the chosen folder may itself
// be a link, resolved once) into the existing, empty target: tool and build folders, binary files and files over the limits
// are left out (counted as skipped), links, pipes and sockets passed over.
QCoro::Task<CodeCopy> copyForAgent(QString source, QString target, CodeCopyLimits limits = {});
CodeCopy copyForAgentNow(const QString &source, const QString &target, const CodeCopyLimits &limits = {});

// A build manifest among the folder's own entries, or three source files
// within two folder levels below it; never fails.
QCoro::Task<bool> looksLikeCode(QString folder);
bool looksLikeCodeNow(const QString &folder);

bool skippedFolder(const QString &name);
bool binaryName(const QString &name);

} // namespace CodeCopies
