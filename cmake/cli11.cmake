# CLI11, the command-line parser of zapis-cli and zapis-board, is header-only,
# so the Windows build reads Debian's headers as well. Only its own folder is
# put on the include path: /usr/include as a whole would bring Linux headers
# into the cross build.
find_path(ZAPIS_CLI11_INCLUDE CLI/CLI.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
add_library(zapis_cli11 INTERFACE)
zapis_link(${ZAPIS_CLI11_INCLUDE}/CLI ${PROJECT_BINARY_DIR}/include/cli11/CLI)
target_include_directories(zapis_cli11 SYSTEM INTERFACE ${PROJECT_BINARY_DIR}/include/cli11)
