# What `cmake --install` puts in place, all in the GNUInstallDirs locations:
#
#   include/nuvrel.h, include/nuvrel_version.h     the interface and the version macros
#   lib/libnuvrel.so.<version>, .so.<major>, .so   the library (SONAME libnuvrel.so.<major>)
#   lib/libnuvrel_log.so.1                         off Android: the stand-in log library it needs
#   bin/nuvrel                                     the command-line tool, when it is built
#   lib/cmake/nuvrel/                              find_package(nuvrel CONFIG) -> nuvrel::nuvrel
#   lib/pkgconfig/nuvrel.pc                        pkg-config --cflags --libs nuvrel
#   share/doc/nuvrel/LICENSE                       the MIT licence, which copies of the library carry
#   share/doc/nuvrel/gstreamer.md                  with the GStreamer plugin: the element's page, its origin
#
# The internal targets (the object library, the static archive the tests link, test support) are
# not installed. The installed tree is relocatable: `cmake --install <build> --prefix <dir>` gives a
# tree that works from <dir>, since every path in it is relative to the file that holds it.
include(CMakePackageConfigHelpers)

set(NUVREL_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/nuvrel)

# The licence travels with every installed copy.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The header pair.
install(FILES ${PROJECT_SOURCE_DIR}/include/nuvrel.h ${PROJECT_BINARY_DIR}/include/nuvrel_version.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# The libraries. Off Android the library needs the stand-in log library at run time, which lies
# in the same directory: the library finds it through $ORIGIN, so an installed tree needs no
# loader path. The stand-in is exported too, so that the linker of a CMake consumer is told where
# it is; its link name is not installed, since nothing links it directly.
set_target_properties(nuvrel PROPERTIES EXPORT_NAME nuvrel)
install(TARGETS nuvrel EXPORT nuvrelTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET nuvrel_log)
  set_target_properties(nuvrel PROPERTIES INSTALL_RPATH "$ORIGIN")
  install(TARGETS nuvrel_log EXPORT nuvrelTargets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_SKIP)
endif()

# The tool finds the library relative to itself as well.
if(TARGET nuvrel_tool)
  if(NOT ANDROID)
    file(RELATIVE_PATH NUVREL_BIN_TO_LIB ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
    set_target_properties(nuvrel_tool PROPERTIES INSTALL_RPATH "$ORIGIN/${NUVREL_BIN_TO_LIB}")
  endif()
  install(TARGETS nuvrel_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# The CMake package: find_package(nuvrel CONFIG) gives nuvrel::nuvrel. A later minor version is a
# drop-in replacement; a new major version is a new SONAME and is not.
install(EXPORT nuvrelTargets NAMESPACE nuvrel:: DESTINATION ${NUVREL_INSTALL_CMAKEDIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/nuvrelConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/cmake/nuvrelConfig.cmake
                              INSTALL_DESTINATION ${NUVREL_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/cmake/nuvrelConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/cmake/nuvrelConfig.cmake ${PROJECT_BINARY_DIR}/cmake/nuvrelConfigVersion.cmake
        DESTINATION ${NUVREL_INSTALL_CMAKEDIR})

# The pkg-config file. Its prefix is found from the file's own place (pkg-config's ${pcfiledir}),
# unless the library directory was given as an absolute path.
set(NUVREL_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(NUVREL_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH NUVREL_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
  string(REGEX REPLACE "/$" "" NUVREL_PC_TO_PREFIX "${NUVREL_PC_TO_PREFIX}")
  set(NUVREL_PC_PREFIX "\${pcfiledir}/${NUVREL_PC_TO_PREFIX}")
endif()
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(NUVREL_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(NUVREL_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/cmake/nuvrel.pc.in ${PROJECT_BINARY_DIR}/cmake/nuvrel.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/cmake/nuvrel.pc DESTINATION ${NUVREL_PC_DIR})
