# Debian packages from the install rules (scripts/package runs cpack): one per install
# component. vorn: the host, the emboss plug-in, man pages, mw-gallery and the shared
# libraries they load; vorn-dev: headers, library links, pkg-config files, CMake package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vorn)
set(CPACK_PACKAGE_VENDOR "vorn developers")
set(CPACK_PACKAGE_CONTACT "vorn developers <vorn@localhost>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "command-line host for raster filter plug-ins")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
# Library dependencies computed by dpkg-shlibdeps from the binaries themselves; the shared
# libraries' own entry (shlibs) lets the development package and others depend on them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY "=")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME vorn)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION graphics)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "command-line host for raster filter plug-ins, with an emboss filter
 vorn runs filter plug-ins on image files, each plug-in as a process of its own,
 pixels shared through memory. This package holds vorn, the emboss plug-in with its
 GTK 3 dialog, the widget kit gallery mw-gallery and the shared libraries plug-ins load.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME vorn-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
    "development files for writing vorn plug-ins
 Headers (vorn.h, mw.h), the link names of libvorn and the widget kit libvorn-mw,
 pkg-config files (vorn-plug-in, vorn-mw) and the CMake package Vorn with
 vorn_add_plug_in, which builds a plug-in and installs it where vorn finds it.")
# Headers and links are of no use without the libraries of the same version.
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS runtime)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libgtk-3-dev, pkg-config")
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

include(CPack)
