# The Debian packages (cpack -G DEB, run by scripts/package.sh), one for each install
# component: what cmake --install puts under /usr, the libraries' packages found by
# dpkg-shlibdeps, the programs the product runs, and maintainer scripts that look after
# the nimbrel service.
#   nimbrel    the driver host, its service and the command-line tools: a server needs no
#              more, and gets neither Qt's widgets nor a Chinese font;
#   tessaline  the desktop program, which depends on nimbrel of the same version.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tessaline)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(TESSALINE_PACKAGE_MAINTAINER "Tessaline developers <developers@tessaline.example>"
    CACHE STRING "The Maintainer of the Debian packages")
set(CPACK_PACKAGE_CONTACT "${TESSALINE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL nimbrel tessaline)
set(CPACK_DEBIAN_NIMBREL_PACKAGE_NAME nimbrel)
set(CPACK_DEBIAN_TESSALINE_PACKAGE_NAME tessaline)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_COMPONENT_TESSALINE_DEPENDS nimbrel)

# Each description's first line is its package's summary; CPack indents the rest and marks
# its empty lines as Debian wants.
set(CPACK_DEBIAN_NIMBREL_DESCRIPTION "encrypted folders and drives: driver host and command-line tools
Tessaline encrypts an existing folder in place: its files move into an
encrypted volume backed by a container file that grows as data is written,
and the volume is mounted on the folder's own path. It also encrypts
partitions, USB sticks and portable disks. Every block of volume data is
encrypted with AES-256 under a key made from the password.

This package holds the nimbrel service, the driver host that serves the
encrypted volumes as loop block devices, and the command-line tools:
tessaline-cli (encrypt, load and unload folders and devices), nimbrelctl
and kvxinfo. It is all a server needs; the desktop program is in the
package tessaline.")
set(CPACK_DEBIAN_TESSALINE_DESCRIPTION "keep folders and drives encrypted while you work in them
Tessaline encrypts an existing folder in place: its files move into an
encrypted volume backed by a container file that grows as data is written,
and the volume is mounted on the folder's own path. It also encrypts
partitions, USB sticks and portable disks. Every block of volume data is
encrypted with AES-256 under a key made from the password.

This package holds the desktop program (with a Chinese interface), started
from the desktop's menu through polkit. The driver host it needs comes with
the package nimbrel.")

# Libraries: found by dpkg-shlibdeps, for each package from its own programs. Programs the
# product runs: named here (util-linux, essential, is always there).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_NIMBREL_PACKAGE_DEPENDS
    "fuse3, mount, e2fsprogs, ntfs-3g, dosfstools, init-system-helpers (>= 1.52)")
set(CPACK_DEBIAN_NIMBREL_PACKAGE_SUGGESTS "exfatprogs")
# Up to 0.1 one package, tessaline, held everything: nimbrel takes its files over, and an
# older tessaline must be upgraded with it.
set(CPACK_DEBIAN_NIMBREL_PACKAGE_BREAKS "tessaline (<< 0.2)")
set(CPACK_DEBIAN_NIMBREL_PACKAGE_REPLACES "tessaline (<< 0.2)")
# The program's texts are Chinese: a font with Chinese glyphs is needed, Qt's own Chinese
# texts (standard buttons, the folder chooser) are wanted.
set(CPACK_DEBIAN_TESSALINE_PACKAGE_DEPENDS "fonts-wqy-microhei | fonts-noto-cjk | fonts-wqy-zenhei")
set(CPACK_DEBIAN_TESSALINE_PACKAGE_RECOMMENDS "pkexec, xdg-utils, x11-xserver-utils, qt6-translations-l10n")

# The service is the driver host's package's to look after.
set(CPACK_DEBIAN_NIMBREL_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_SOURCE_DIR}/debian/postinst
    ${CMAKE_CURRENT_SOURCE_DIR}/debian/prerm
    ${CMAKE_CURRENT_SOURCE_DIR}/debian/postrm)

include(CPack)
