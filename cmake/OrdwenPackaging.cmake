# Install rules and packages.
#
# The shipped tool folder holds the devices-only library and installer (no
# environment setting redirects them to emulated readers). Beside it, the
# folder "emulator" is a complete second tool folder whose library and
# installer have the emulator built in, with ordwen-emu and a sample image, so
# the tool can be tried without a reader.
#
# Windows (one zip per architecture, scripts/package.sh):
#   TARVOLIN.exe Ordwen.dll config.ini OPERATOR.txt
#   32bitrelease/instdrv.exe 64bitrelease/instdrv.exe (+ DRIVER-PACKAGE.txt)
#   developer/include/ordwen/Ordwen.h developer/lib/Ordwen.lib
#   emulator/...
# The installer of the other architecture comes from that architecture's
# build tree, named by ORDWEN_PACKAGE_OTHER_ARCH_BUILD.
#
# Linux (.deb and .tar.gz, rooted at /):
#   opt/tarvolin/{tarvolin,libOrdwen.so,OPERATOR.txt,include/ordwen/Ordwen.h,emulator/...}
#   usr/bin/{tarvolin,ordwen-emu} (links into opt/tarvolin)
#   usr/share/pkgconfig/ordwen.pc
if(NOT TARGET tarvolin OR NOT TARGET Ordwen OR NOT TARGET instdrv)
  return()
endif()

set(ORDWEN_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(ORDWEN_SAMPLE_IMAGE_FILE ${PROJECT_SOURCE_DIR}/sample/firmware.bin)
set(ORDWEN_HAS_EMULATOR_KIT OFF)
if(TARGET Ordwen_devices_only AND TARGET ordwen-emu)
  set(ORDWEN_HAS_EMULATOR_KIT ON)
  set(ORDWEN_SHIPPED_LIBRARY Ordwen_devices_only)
  set(ORDWEN_SHIPPED_INSTALLER instdrv_devices_only)
else()
  # A build without the emulator: its library and installer are devices-only.
  set(ORDWEN_SHIPPED_LIBRARY Ordwen)
  set(ORDWEN_SHIPPED_INSTALLER instdrv)
endif()

if(WIN32)
  set(ORDWEN_INSTALL_DIR .)
  set(ORDWEN_INCLUDE_DIR developer/include)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(ORDWEN_OWN_INSTALLER_DIR 64bitrelease)
    set(ORDWEN_OTHER_INSTALLER_DIR 32bitrelease)
    set(ORDWEN_PACKAGE_ARCH win64)
  else()
    set(ORDWEN_OWN_INSTALLER_DIR 32bitrelease)
    set(ORDWEN_OTHER_INSTALLER_DIR 64bitrelease)
    set(ORDWEN_PACKAGE_ARCH win32)
  endif()
  set(ORDWEN_PACKAGE_OTHER_ARCH_BUILD "" CACHE PATH
      "Build tree of the other Windows architecture, whose instdrv.exe the zip also holds")
else()
  set(ORDWEN_INSTALL_DIR opt/tarvolin)
  set(ORDWEN_INCLUDE_DIR ${ORDWEN_INSTALL_DIR}/include)
  # Linux installs no driver packages, so its tool folder has no installer.
  # The emulator kit has one, for readers that wait for their driver: the
  # tool on Linux starts it from 32bitrelease (no process there is a 32-bit
  # one on a 64-bit system).
  set(ORDWEN_OWN_INSTALLER_DIR 32bitrelease)
  set(ORDWEN_OTHER_INSTALLER_DIR)
  set(ORDWEN_PACKAGE_ARCH Linux)
  # The layout names its own top folders (opt, usr), so installing means
  # installing into the root unless a prefix is asked for.
  if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
    set(CMAKE_INSTALL_PREFIX / CACHE PATH "Install prefix" FORCE)
  endif()
endif()
set(ORDWEN_KIT_DIR ${ORDWEN_INSTALL_DIR}/emulator)

# The texts for people, with the line ends of the system they are read on.
set(ORDWEN_TEXT_DIR ${CMAKE_BINARY_DIR}/packaging/text)
if(WIN32)
  set(text_newlines CRLF)
else()
  set(text_newlines UNIX)
endif()
foreach(text OPERATOR.txt DRIVER-PACKAGE.txt)
  configure_file(${ORDWEN_PACKAGING_DIR}/${text} ${ORDWEN_TEXT_DIR}/${text} @ONLY NEWLINE_STYLE ${text_newlines})
endforeach()

# The shipped tool folder.
install(TARGETS tarvolin RUNTIME DESTINATION ${ORDWEN_INSTALL_DIR})
install(TARGETS ${ORDWEN_SHIPPED_LIBRARY} RUNTIME DESTINATION ${ORDWEN_INSTALL_DIR}
                                         LIBRARY DESTINATION ${ORDWEN_INSTALL_DIR})
install(FILES ${ORDWEN_TEXT_DIR}/OPERATOR.txt DESTINATION ${ORDWEN_INSTALL_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/ordwen/Ordwen.h DESTINATION ${ORDWEN_INCLUDE_DIR}/ordwen)

if(WIN32)
  install(FILES ${ORDWEN_PACKAGING_DIR}/config.ini DESTINATION ${ORDWEN_INSTALL_DIR})
  # The import library under the name both toolchains' linkers look for.
  install(FILES $<TARGET_LINKER_FILE:${ORDWEN_SHIPPED_LIBRARY}> DESTINATION developer/lib RENAME Ordwen.lib)
  install(TARGETS ${ORDWEN_SHIPPED_INSTALLER} RUNTIME DESTINATION ${ORDWEN_OWN_INSTALLER_DIR})
  install(FILES ${ORDWEN_TEXT_DIR}/DRIVER-PACKAGE.txt DESTINATION ${ORDWEN_OWN_INSTALLER_DIR})
  install(FILES ${ORDWEN_TEXT_DIR}/DRIVER-PACKAGE.txt DESTINATION ${ORDWEN_OTHER_INSTALLER_DIR})
  if(ORDWEN_PACKAGE_OTHER_ARCH_BUILD)
    set(other_devices_only ${ORDWEN_PACKAGE_OTHER_ARCH_BUILD}/instdrv/devices-only/instdrv.exe)
    set(other_kit ${ORDWEN_PACKAGE_OTHER_ARCH_BUILD}/instdrv/instdrv.exe)
    if(NOT ORDWEN_HAS_EMULATOR_KIT)
      set(other_devices_only ${other_kit})
    endif()
    install(PROGRAMS ${other_devices_only} DESTINATION ${ORDWEN_OTHER_INSTALLER_DIR})
    if(ORDWEN_HAS_EMULATOR_KIT)
      install(PROGRAMS ${other_kit} DESTINATION ${ORDWEN_KIT_DIR}/${ORDWEN_OTHER_INSTALLER_DIR})
    endif()
  endif()
else()
  # The tool and the emulator on the PATH; the tool follows the link back to
  # its folder to find its library.
  set(link_dir ${CMAKE_BINARY_DIR}/packaging/bin)
  file(MAKE_DIRECTORY ${link_dir})
  file(CREATE_LINK ../../${ORDWEN_INSTALL_DIR}/tarvolin ${link_dir}/tarvolin SYMBOLIC)
  set(links ${link_dir}/tarvolin)
  if(ORDWEN_HAS_EMULATOR_KIT)
    file(CREATE_LINK ../../${ORDWEN_KIT_DIR}/ordwen-emu ${link_dir}/ordwen-emu SYMBOLIC)
    list(APPEND links ${link_dir}/ordwen-emu)
  endif()
  install(FILES ${links} DESTINATION usr/bin)
  configure_file(${ORDWEN_PACKAGING_DIR}/ordwen.pc.in ${CMAKE_BINARY_DIR}/packaging/ordwen.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/ordwen.pc DESTINATION usr/share/pkgconfig)
endif()

# The emulator kit: a second, complete tool folder.
if(ORDWEN_HAS_EMULATOR_KIT)
  install(TARGETS tarvolin ordwen-emu RUNTIME DESTINATION ${ORDWEN_KIT_DIR})
  install(TARGETS Ordwen RUNTIME DESTINATION ${ORDWEN_KIT_DIR} LIBRARY DESTINATION ${ORDWEN_KIT_DIR})
  install(TARGETS instdrv RUNTIME DESTINATION ${ORDWEN_KIT_DIR}/${ORDWEN_OWN_INSTALLER_DIR})
  install(FILES ${ORDWEN_SAMPLE_IMAGE_FILE} DESTINATION ${ORDWEN_KIT_DIR})
  install(FILES ${ORDWEN_PACKAGING_DIR}/config-emulator.ini DESTINATION ${ORDWEN_KIT_DIR} RENAME config.ini)
endif()

# Packing installs what the package targets built (scripts/package.sh builds
# just those), not every test of the tree.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_PACKAGE_NAME tarvolin)
set(CPACK_PACKAGE_VENDOR Brenmoor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "TARVOLIN card-reader firmware tool and the Ordwen reader library")
set(CPACK_PACKAGE_CONTACT "Brenmoor firmware tools <tools@brenmoor.invalid>")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME TARVOLIN-${PROJECT_VERSION}-${ORDWEN_PACKAGE_ARCH})
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB TGZ)
  set(CPACK_PACKAGING_INSTALL_PREFIX /)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_PACKAGE_FILE_NAME tarvolin-${PROJECT_VERSION}-${ORDWEN_PACKAGE_ARCH})
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()
include(CPack)
