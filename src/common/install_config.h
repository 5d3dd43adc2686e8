#pragma once

#include <QString>

// Installation-level values from install.ini in the program folder (UTF-8), read
// once at start. A missing file or key keeps the compiled default, which points
// at a stand-in gateway on this machine.
struct InstallConfig
{
    QString endpoint; // SOAP endpoint of the gateway web service
    QString serviceNamespace;
    QString httpHost;     // the gateway's HTTP pages: news text and replies
    QString downloadHost; // update information
    QString serviceHost;  // customer-service page (only passed on, never fetched)
    QString databasePassword;
    QString hotline; // maker's service telephone, part of the default title text
    QString website; // maker's web address, likewise

    static InstallConfig defaults();
    static InstallConfig fromFile(const QString& path);

    // The values in force; thread-safe copies.
    static InstallConfig current();
    static void setCurrent(const InstallConfig& config);
    // Reads install.ini from the program folder into current().
    static void loadFromProgramFolder();
};
