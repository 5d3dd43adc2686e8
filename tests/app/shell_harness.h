#pragma once

// What a test of the shell's windows has around it for each test: a program folder of its
// own, made the current folder; the stand-in gateway as the installation's gateway; message
// boxes recorded instead of shown. The windows are the test's own (each starts them its
// way) and go before the harness does.

#include "common/install_config.h"
#include "common/message_box.h"
#include "gateway_sim.h"
#include "support/temp_program_folder.h"

#include <QDir>
#include <QString>

class ShellHarness
{
public:
    ShellHarness() : m_startDir(QDir::currentPath())
    {
        QDir::setCurrent(dir.path());
        m_listening = sim.listen(0);
        InstallConfig::setCurrent(sim.installConfig());
    }
    ~ShellHarness()
    {
        InstallConfig::setCurrent(InstallConfig::defaults());
        QDir::setCurrent(m_startDir);
    }
    ShellHarness(const ShellHarness&) = delete;
    ShellHarness& operator=(const ShellHarness&) = delete;

    bool listening() const { return m_listening; }

private:
    QString m_startDir; // first: the folder is left before it goes

public:
    TempProgramFolder dir;
    GatewaySim sim;
    MessageBoxRecorder boxes;

private:
    bool m_listening = false;
};
