/*
 * Maps SQLite result codes to StoreFailure kinds, and maps each kind to the message the user is
 * shown. Callers classify an engine code with the first function and show the second's text, so
 * the engine's own wording stays out of the dialogs.
 */
#include "store/store_failure.h"

#include <sqlite3.h>

using namespace Qt::StringLiterals;

StoreFailure StoreFailureOfEngineCode(int code)
{
    // Masking keeps the primary code of an extended one: SQLITE_IOERR_WRITE (10 | 3 << 8 = 778)
    // gives 10, SQLITE_IOERR.
    switch (code & 0xff) {
    case SQLITE_FULL:
        return StoreFailure::DiskFull;
    case SQLITE_IOERR:
        return StoreFailure::DiskError;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return StoreFailure::Busy;
    case SQLITE_CORRUPT:
        return StoreFailure::Damaged;
    case SQLITE_NOTADB:
        return StoreFailure::NotOurDatabase;
    case SQLITE_READONLY:
        return StoreFailure::ReadOnly;
    case SQLITE_CANTOPEN:
        return StoreFailure::CannotOpen;
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return StoreFailure::NoPermission;
    case SQLITE_NOMEM:
        return StoreFailure::OutOfMemory;
    case SQLITE_CONSTRAINT:
    // SQLITE_TOOBIG counts as a constraint failure, since that message speaks of content that is
    // too long.
    case SQLITE_TOOBIG:
        return StoreFailure::Constraint;
    default:
        return StoreFailure::Other;
    }
}

QString StoreFailureText(StoreFailure failure)
{
    switch (failure) {
    case StoreFailure::DiskFull:
        return u"磁盘空间不足，数据没有保存。请腾出磁盘空间后再试。"_s;
    case StoreFailure::DiskError:
        return u"读写数据库文件时出错（磁盘或文件系统故障）。请检查磁盘后再试。"_s;
    case StoreFailure::Busy:
        return u"数据库正被其他程序使用，请稍后再试。"_s;
    case StoreFailure::Damaged:
        return u"数据库文件已损坏。请退出本软件，用备份恢复数据。"_s;
    case StoreFailure::NotOurDatabase:
        return u"数据库文件不是本软件的数据库，或者它的密码与本软件的设置不符。"_s;
    case StoreFailure::ReadOnly:
        return u"数据库文件是只读的，数据没有保存。请检查文件和文件夹的权限。"_s;
    case StoreFailure::CannotOpen:
        return u"无法打开数据库文件。请检查它是否存在以及文件夹的权限。"_s;
    case StoreFailure::NoPermission:
        return u"没有访问数据库文件的权限。请检查文件和文件夹的权限。"_s;
    case StoreFailure::OutOfMemory:
        return u"内存不足，操作没有完成。请关闭其他程序后再试。"_s;
    case StoreFailure::Constraint:
        return u"数据不符合要求（内容过长、缺少或重复），没有保存。"_s;
    // StoreFailureOfEngineCode never yields Duplicate or Connection.
    case StoreFailure::Duplicate:
        return u"已有相同的记录，没有重复写入。"_s;
    case StoreFailure::Connection:
        return u"无法连接团队数据库，本次操作没有完成。再次操作时会重新连接。"_s;
    case StoreFailure::Other:
        // Other shares the fallback text after the switch, which also covers any value outside the
        // enumerators.
        break;
    }
    return u"数据库操作失败，详情已写入日志文件。"_s;
}
