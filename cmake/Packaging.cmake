# `cpack -G DEB` in the build folder (scripts/package.sh): quillo_<version>_amd64.deb with
# the program and its default files in /opt/quillo (the installation folder, read-only for
# users, whose data then lives in their own folders) and /usr/bin/quillo, plus
# quillo-gateway-sim_<version>_amd64.deb with the stand-in gateway for trying it out.
# Dependencies come from dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillo)
set(CPACK_PACKAGE_VENDOR Quillo)
set(CPACK_PACKAGE_CONTACT "Quillo <support@quillo.cn>")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /opt/quillo)
# Files with an absolute destination (/usr/share, /usr/bin) land in the package, not on this
# machine; with DESTDIR the prefix is CPACK_INSTALL_PREFIX.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /opt/quillo)
# The build keeps its debugging information; the packages do not need it.
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/packages")

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL quillo sim)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_DEBIAN_QUILLO_PACKAGE_NAME quillo)
string(CONCAT CPACK_COMPONENT_QUILLO_DESCRIPTION "SMS gateway client with a Chinese user interface\n"
    "Logs in with a gateway account, keeps an address book and a phrase library, sends a "
    "message to many numbers in batches and keeps an encrypted record of every batch.")
# Loaded at run time, so dpkg-shlibdeps cannot see them: Chinese faces and the toolkit's
# Chinese texts.
set(CPACK_DEBIAN_QUILLO_PACKAGE_RECOMMENDS "fonts-noto-cjk, qt6-translations-l10n")

set(CPACK_DEBIAN_SIM_PACKAGE_NAME quillo-gateway-sim)
set(CPACK_DEBIAN_SIM_PACKAGE_SECTION devel)
string(CONCAT CPACK_COMPONENT_SIM_DESCRIPTION "Stand-in SMS gateway for trying Quillo\n"
    "Answers Quillo's web-service and HTTP calls on this machine, with demo accounts.")

include(CPack)
