# The Debian package (cpack -G DEB, run by scripts/package.sh): what cmake --install puts
# under /usr, the libraries' packages found by dpkg-shlibdeps, the programs the product
# runs, and maintainer scripts that look after the nimbrel service.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tessaline)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Tessaline developers <developers@tessaline.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "keep folders and drives encrypted while you work in them")
# CPack indents the description and marks its empty line as Debian wants.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Tessaline encrypts an existing folder in place: its files move into an
encrypted volume backed by a container file that grows as data is written,
and the volume is mounted on the folder's own path. It also encrypts
partitions, USB sticks and portable disks. Every block of volume data is
encrypted with AES-256 under a key made from the password.

The package holds the desktop program (with a Chinese interface), the
command-line tools and the nimbrel service, the driver host that serves
the encrypted volumes as loop block devices.")

# Libraries: found by dpkg-shlibdeps. Programs the product runs: named here (util-linux,
# essential, is always there).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The program's texts are Chinese: a font with Chinese glyphs is needed, Qt's own Chinese
# texts (standard buttons, the folder chooser) are wanted.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "fuse3, mount, e2fsprogs, ntfs-3g, dosfstools, init-system-helpers (>= 1.52), fonts-wqy-microhei | fonts-noto-cjk | fonts-wqy-zenhei")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pkexec, xdg-utils, x11-xserver-utils, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "exfatprogs")

set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_SOURCE_DIR}/debian/postinst
    ${CMAKE_CURRENT_SOURCE_DIR}/debian/prerm
    ${CMAKE_CURRENT_SOURCE_DIR}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
