# The one version number (project(... VERSION)) as a generated header for the
# version blocks of the Windows files. The package names take it from
# PROJECT_VERSION too (OrdwenPackaging.cmake).
configure_file(${CMAKE_CURRENT_LIST_DIR}/OrdwenVersion.h.in
               ${CMAKE_BINARY_DIR}/generated/OrdwenVersion.h @ONLY)
add_library(ordwen_version INTERFACE)
target_include_directories(ordwen_version INTERFACE ${CMAKE_BINARY_DIR}/generated)
