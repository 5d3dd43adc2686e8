#pragma once

#include <QString>

// Installation-level values from install.ini (UTF-8), read once at start: the
// administrator's /etc/quillo/install.ini when there is one, else the program folder's.
// A missing file or key keeps the compiled default, which points at a stand-in gateway
// on this machine.
struct InstallConfig
{
    QString endpoint; // SOAP endpoint of the gateway web service
    QString serviceNamespace;
    QString httpHost;     // the gateway's HTTP pages: news text and replies
    QString downloadHost; // update information
    QString serviceHost;  // customer-service page (only passed on, never fetched)
    QString databasePassword;
    // [store] kind: "local" (the encrypted file db.db, the default) or "postgresql" (a team
    // database, named by service= - an entry of pg_service.conf - and/or conninfo=, libpq's
    // connection string). Its password is never here: libpq reads ~/.pgpass.
    QString storeKind;
    QString teamService;
    QString teamConninfo;
    // The text form of SendSMS's scheduled time (QDateTime notation, local time).
    QString otimeFormat;
    QString hotline; // maker's service telephone, part of the default title text
    QString website; // maker's web address, likewise

    static InstallConfig defaults();
    static InstallConfig fromFile(const QString& path);

    // The values in force; thread-safe copies.
    static InstallConfig current();
    static void setCurrent(const InstallConfig& config);
    // The administrator's file, which every user of the machine shares.
    static constexpr const char16_t* kSystemFile = u"/etc/quillo/install.ini";

    // Why the file cannot be used (unreadable, not UTF-8 text, lines that are neither a
    // section nor a key), or empty when it can.
    static QString damage(const QString& path);

    // Reads systemFile when it exists, else install.ini of the program folder, into
    // current(). A damaged file gives the compiled defaults, with the reason in the log.
    static void load(const QString& systemFile = QString::fromUtf16(kSystemFile));
};
