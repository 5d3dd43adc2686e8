// The child of tst_wal_index: with the program's handler installed and its log started in
// FOLDER, it maps FOLDER/NAME, cuts the file short and reads the mapping. NAME "... removed"
// removes the file first; "kill" sends itself SIGBUS instead.
#include "common/log_file.h"
#include "store/wal_index_fault.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <csignal>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    InstallWalIndexFaultHandler();
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 3 || !LogFile::start(args[1]))
        return 2;
    if (args[2] == QStringLiteral("kill"))
        ::raise(SIGBUS);
    QString name = args[2];
    const bool removed = name.endsWith(QStringLiteral(" removed"));
    name.chop(removed ? 8 : 0);
    const QByteArray path = QFile::encodeName(QDir(args[1]).filePath(name));
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || ::ftruncate(fd, 32768) != 0)
        return 2;
    auto* mapped = static_cast<volatile char*>(::mmap(nullptr, 32768, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    if (mapped == MAP_FAILED)
        return 2;
    mapped[0] = 1;
    if (removed)
        ::unlink(path.constData());
    if (::ftruncate(fd, 0) != 0)
        return 2;
    return mapped[4096]; // the bus error
}
