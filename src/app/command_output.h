#pragma once

#include <QString>
#include <QTextStream>

// The terminal of the commands that run without windows (`quillo send`, `--copy-to-team`).

inline QTextStream& Out()
{
    static QTextStream out(stdout);
    return out;
}

inline QTextStream& Err()
{
    static QTextStream err(stderr);
    return err;
}

// Writes `text` to standard error and returns the exit code.
inline int Fail(int code, const QString& text)
{
    Err() << text << Qt::endl;
    return code;
}
