# Installation and export: the libraries, the public headers, the programs and a
# package configuration, so that another project can write
#   find_package(Ostrel REQUIRED)                  # Ostrel::services, ::control, ...
#   find_package(Ostrel REQUIRED COMPONENTS Qt)    # adds Ostrel::qt
# The core (no Qt) and the Qt front end are two export sets; the package
# configuration loads the Qt one, and looks for Qt 6, only when it is asked for.
# Every target is optional: what the build does not define is left out.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(OSTREL_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Ostrel)

# The pkg-config module behind each PkgConfig:: imported target the libraries link
# (none at present): set OSTREL_PKGCONFIG_MODULE_<PREFIX> for a new one.

# Adds to `out_var` the project's own (non-imported) library targets that `target`
# links, directly or through other targets, so that helper libraries travel along.
function(ostrel_collect_own_links target out_var)
  set(found ${${out_var}})
  get_target_property(links ${target} LINK_LIBRARIES)
  get_target_property(ilinks ${target} INTERFACE_LINK_LIBRARIES)
  foreach(item IN LISTS links ilinks)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
    if(item MATCHES "^Ostrel::")
      get_target_property(item ${item} ALIASED_TARGET)
    endif()
    if(TARGET ${item} AND NOT item IN_LIST found)
      get_target_property(imported ${item} IMPORTED)
      if(NOT imported)
        list(APPEND found ${item})
        ostrel_collect_own_links(${item} found)
      endif()
    endif()
  endforeach()
  set(${out_var} ${found} PARENT_SCOPE)
endfunction()

# Writes into `out_var` the find_dependency() calls that the imported targets
# linked by `targets` need in a consuming project.
function(ostrel_dependency_calls targets out_var)
  set(packages "")
  set(qt_components "")
  set(pkgconfig "")
  foreach(target IN LISTS targets)
    get_target_property(links ${target} LINK_LIBRARIES)
    get_target_property(ilinks ${target} INTERFACE_LINK_LIBRARIES)
    foreach(item IN LISTS links ilinks)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
      if(item MATCHES "^Qt6::(.+)$")
        list(APPEND qt_components ${CMAKE_MATCH_1})
      elseif(item MATCHES "^SQLite::")
        list(APPEND packages SQLite3)
      elseif(item MATCHES "^PostgreSQL::")
        list(APPEND packages PostgreSQL)
      elseif(item MATCHES "^OpenSSL::")
        list(APPEND packages OpenSSL)
      elseif(item MATCHES "^Threads::")
        list(APPEND packages Threads)
      elseif(item MATCHES "^CURL::")
        list(APPEND packages CURL)
      elseif(item MATCHES "^PkgConfig::(.+)$")
        list(APPEND pkgconfig ${CMAKE_MATCH_1})
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES packages)
  list(REMOVE_DUPLICATES qt_components)
  list(REMOVE_DUPLICATES pkgconfig)
  set(calls "")
  foreach(package IN LISTS packages)
    string(APPEND calls "find_dependency(${package})\n")
  endforeach()
  if(pkgconfig)
    string(APPEND calls "find_dependency(PkgConfig)\n")
  endif()
  foreach(prefix IN LISTS pkgconfig)
    if(NOT DEFINED OSTREL_PKGCONFIG_MODULE_${prefix})
      message(FATAL_ERROR "Exported targets link PkgConfig::${prefix}; name its pkg-config "
                          "module in OSTREL_PKGCONFIG_MODULE_${prefix} (cmake/OstrelInstall.cmake).")
    endif()
    string(APPEND calls "if(NOT TARGET PkgConfig::${prefix})\n"
      "  pkg_check_modules(${prefix} REQUIRED IMPORTED_TARGET ${OSTREL_PKGCONFIG_MODULE_${prefix}})\n"
      "endif()\n")
  endforeach()
  if(qt_components)
    list(JOIN qt_components " " joined)
    string(APPEND calls "find_dependency(Qt6 COMPONENTS ${joined})\n")
  endif()
  set(${out_var} "${calls}" PARENT_SCOPE)
endfunction()

# Installs `targets` (those that exist) and their own helper libraries under the
# export set `export_name`; sets `out_var` to the installed targets.
function(ostrel_install_set export_name out_var)
  set(targets "")
  foreach(target IN LISTS ARGN)
    if(TARGET ${target})
      list(APPEND targets ${target})
    endif()
  endforeach()
  set(all ${targets})
  foreach(target IN LISTS targets)
    ostrel_collect_own_links(${target} all)
  endforeach()
  list(REMOVE_DUPLICATES all)
  list(REMOVE_ITEM all ${OSTREL_INSTALLED_TARGETS})
  foreach(target IN LISTS all)
    string(REGEX REPLACE "^ostrel_" "" export_target ${target})
    set_target_properties(${target} PROPERTIES EXPORT_NAME ${export_target})
  endforeach()
  if(all)
    install(TARGETS ${all} EXPORT ${export_name}
      ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
      LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
      RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
      INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
    install(EXPORT ${export_name} NAMESPACE Ostrel:: DESTINATION ${OSTREL_INSTALL_CMAKEDIR})
  endif()
  set(OSTREL_INSTALLED_TARGETS ${OSTREL_INSTALLED_TARGETS} ${all} PARENT_SCOPE)
  set(${out_var} ${all} PARENT_SCOPE)
endfunction()

set(OSTREL_INSTALLED_TARGETS "")
ostrel_install_set(OstrelTargets core_targets
  ostrel_recordset ostrel_database ostrel_services ostrel_platform ostrel_headless ostrel_shell
  ostrel_control)
ostrel_install_set(OstrelQtTargets qt_targets ostrel_qt)
ostrel_dependency_calls("${core_targets}" OSTREL_CORE_DEPENDENCIES)
ostrel_dependency_calls("${qt_targets}" OSTREL_QT_DEPENDENCIES)
set(OSTREL_HAS_QT FALSE)
if(qt_targets)
  set(OSTREL_HAS_QT TRUE)
endif()

# Headers: the core ones always, the Qt front end's only with the Qt libraries.
set(header_excludes "")
if(NOT OSTREL_HAS_QT)
  set(header_excludes PATTERN qt EXCLUDE)
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/ostrel DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h" ${header_excludes})

# The demo (ostrel-server installs itself).
if(TARGET ostrel-demo)
  install(TARGETS ostrel-demo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# Everything `cmake --install` copies, as one target: scripts/demo.sh builds it, so
# that an install right after the demo finds every file.
add_custom_target(ostrel_installed)
foreach(target IN LISTS OSTREL_INSTALLED_TARGETS ITEMS ostrel-server ostrel-demo ostrel_designer)
  if(TARGET ${target})
    add_dependencies(ostrel_installed ${target})
  endif()
endforeach()

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/OstrelConfig.cmake.in
  ${PROJECT_BINARY_DIR}/OstrelConfig.cmake INSTALL_DESTINATION ${OSTREL_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/OstrelConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/OstrelConfig.cmake
  ${PROJECT_BINARY_DIR}/OstrelConfigVersion.cmake DESTINATION ${OSTREL_INSTALL_CMAKEDIR})
