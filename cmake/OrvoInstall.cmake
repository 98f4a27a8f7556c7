# Installing the suite: each shared library with its headers, a pkg-config
# file and a place in the CMake package `orvo` (imported as orvo::<target>);
# the `orvo` command with a run path to the libraries relative to itself, so
# any prefix works (cmake --install BUILD --prefix P); its manual page and its
# bash completion.
#
# A library joins by one line in orvo_install_rules below:
#   orvo_install_library(TARGET DESCRIPTION "one line" [REQUIRES library...])
# REQUIRES names other libraries of the suite its users link as well (its
# header uses their types): the pkg-config Requires and, in the CMake
# package, the imported target's link interface.
#
# The rules are made once the top directory has been read, so libraries
# defined anywhere in the tree are seen (optional ones with if(TARGET ...)).

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ORVO_CMAKE_PACKAGE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/orvo")
set(ORVO_PKGCONFIG_DIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
set(ORVO_PACKAGING_DIR "${CMAKE_CURRENT_LIST_DIR}")

# The run path from an installed directory (relative to the prefix) to the
# library directory: $ORIGIN-relative unless the library directory was given
# as an absolute path.
function(orvo_run_path_to_libraries from out)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(${out} "${CMAKE_INSTALL_LIBDIR}" PARENT_SCOPE)
    return()
  endif()
  file(RELATIVE_PATH relative "/${from}" "/${CMAKE_INSTALL_LIBDIR}")
  if(relative STREQUAL "")
    set(${out} "$ORIGIN" PARENT_SCOPE)
  else()
    set(${out} "$ORIGIN/${relative}" PARENT_SCOPE)
  endif()
endfunction()

# A path of the installed tree as a pkg-config variable: under ${prefix}
# unless absolute.
function(orvo_pkgconfig_path dir out)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "\${prefix}/${dir}" PARENT_SCOPE)
  endif()
endfunction()

set(ORVO_INSTALLED_LIBRARIES "")

function(orvo_install_library target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DESCRIPTION" "REQUIRES")
  orvo_run_path_to_libraries("${CMAKE_INSTALL_LIBDIR}" run_path)
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "${run_path}")
  foreach(required ${arg_REQUIRES})
    set_property(TARGET ${target} APPEND PROPERTY
      INTERFACE_LINK_LIBRARIES "$<INSTALL_INTERFACE:orvo::${required}>")
  endforeach()
  install(TARGETS ${target} EXPORT orvoTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

  # The pkg-config file finds the prefix from its own place, as the CMake
  # package does, so the installed tree can move; with an absolute library
  # directory it names the prefix, filled in by the install step itself
  # (when cmake --install --prefix is known).
  get_target_property(output_name ${target} OUTPUT_NAME)
  if(NOT output_name)
    set(output_name ${target})
  endif()
  set(PC_NAME ${target})
  set(PC_DESCRIPTION "${arg_DESCRIPTION}")
  set(PC_VERSION ${PROJECT_VERSION})
  list(JOIN arg_REQUIRES ", " PC_REQUIRES)
  set(PC_LIBRARY ${output_name})
  if(IS_ABSOLUTE "${ORVO_PKGCONFIG_DIR}")
    set(PC_PREFIX "@CMAKE_INSTALL_PREFIX@")
  else()
    file(RELATIVE_PATH up "/${ORVO_PKGCONFIG_DIR}" "/")
    string(REGEX REPLACE "/$" "" up "${up}")
    set(PC_PREFIX "\${pcfiledir}/${up}")
  endif()
  orvo_pkgconfig_path("${CMAKE_INSTALL_LIBDIR}" PC_LIBDIR)
  orvo_pkgconfig_path("${CMAKE_INSTALL_INCLUDEDIR}" PC_INCLUDEDIR)
  set(template "${PROJECT_BINARY_DIR}/pkgconfig/${target}.pc.in")
  set(pc "${PROJECT_BINARY_DIR}/pkgconfig/${target}.pc")
  configure_file("${ORVO_PACKAGING_DIR}/orvo.pc.in" "${template}" @ONLY)
  install(CODE "configure_file(\"${template}\" \"${pc}\" @ONLY)")
  install(FILES "${pc}" DESTINATION ${ORVO_PKGCONFIG_DIR})

  set(ORVO_INSTALLED_LIBRARIES ${ORVO_INSTALLED_LIBRARIES} ${target} PARENT_SCOPE)
endfunction()

function(orvo_install_rules)
  orvo_install_library(orvocore
    DESCRIPTION "Reading, inquiring, writing, converting and processing raster images")
  if(TARGET orvoctl)
    orvo_install_library(orvoctl
      DESCRIPTION "The host interface of the suite's controls"
      REQUIRES orvocore)
  endif()
  install(DIRECTORY "${PROJECT_SOURCE_DIR}/include/orvo"
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

  orvo_run_path_to_libraries("${CMAKE_INSTALL_BINDIR}" run_path)
  set_target_properties(orvo PROPERTIES INSTALL_RPATH "${run_path}")
  install(TARGETS orvo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES "${PROJECT_SOURCE_DIR}/docs/orvo.1"
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES "${PROJECT_SOURCE_DIR}/tools/completion/orvo.bash"
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          RENAME orvo)

  # The CMake package: find_package(orvo) gives orvo::orvocore (and
  # orvo::orvoctl when built); components name the libraries.
  set(ORVO_PACKAGE_LIBRARIES ${ORVO_INSTALLED_LIBRARIES})
  install(EXPORT orvoTargets NAMESPACE orvo:: DESTINATION ${ORVO_CMAKE_PACKAGE_DIR})
  configure_package_config_file("${ORVO_PACKAGING_DIR}/orvoConfig.cmake.in"
    "${PROJECT_BINARY_DIR}/cmake/orvoConfig.cmake"
    INSTALL_DESTINATION ${ORVO_CMAKE_PACKAGE_DIR})
  write_basic_package_version_file("${PROJECT_BINARY_DIR}/cmake/orvoConfigVersion.cmake"
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
  install(FILES "${PROJECT_BINARY_DIR}/cmake/orvoConfig.cmake"
                "${PROJECT_BINARY_DIR}/cmake/orvoConfigVersion.cmake"
          DESTINATION ${ORVO_CMAKE_PACKAGE_DIR})
endfunction()

cmake_language(DEFER DIRECTORY "${PROJECT_SOURCE_DIR}" CALL orvo_install_rules)
