#pragma once

#include "store/database.h"
#include "store/schema.h"

#include <QString>

#include <memory>
#include <optional>

struct InstallConfig;

// The team database the installation names ([store] kind=postgresql with service= and/or
// conninfo=), or nothing for the local file. Throws StoreError for a kind it does not know.
std::optional<TeamConnection> TeamConnectionFor(const InstallConfig& config);

// The start-up preparation of the store the installation names: the local file
// (PrepareLocalDatabase), or the team database, laid out or upgraded when needed. A team
// database that cannot be reached gives its cause in `upgrade->message`; the connection is
// tried again at the next use. `damaged`: as PrepareLocalDatabase says (never for the team database).
std::unique_ptr<Database> PrepareStore(const QString& folder, const InstallConfig& config,
                                       SchemaUpgradeResult* upgrade = nullptr, bool* damaged = nullptr);
