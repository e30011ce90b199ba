/*
 * Puts an adapter behind the Documents port that hands each call to DocsChannel, and does so once
 * until a test reset clears the flag.
 */
#include "services/documents/documents_area.h"

#include "core/test_resets.h"
#include "services/documents/docs_channel.h"
#include "services/ports/documents.h"

namespace {

bool installed = false;

class DocsChannelPort final : public Documents
{
public:
    QCoro::Task<QList<DocChange>> sync(QString projectId, QString folder) override
    {
        return DocsChannel::sync(std::move(projectId), std::move(folder));
    }
    QCoro::Task<QStringList> newOwnFiles(QString projectId, QString folder) override
    {
        return DocsChannel::newOwnFiles(std::move(projectId), std::move(folder));
    }
};

} // namespace

void DocumentsArea::install()
{
    if (installed)
        return;
    installed = true;
    // Clears only the flag; the next install() then puts in a new adapter.
    TestResets::add(QStringLiteral("documents area"), [] { installed = false; });
    Ports::install<Documents>(std::make_unique<DocsChannelPort>());
}
