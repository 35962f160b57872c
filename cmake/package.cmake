# The package a writer installs: `make package` (cpack in the build folder) makes
# zabrel_<version>_<arch>.deb. The layout is the one the program looks for beside itself:
#   /usr/bin/zabrel                      the packaged build of the program
#   /usr/lib/zabrel/zabrel-*.so          its modules, loaded on demand
#   /usr/share/zabrel/zabrel/            the engine folder (static, themes, icons, update-roots.pem)
#   /usr/share/zabrel/VERSION            beside the engine folder
#   /usr/share/applications/zabrel.desktop, /usr/share/icons/hicolor/*/apps/zabrel.*
# The Debian dependencies of the program and its modules are read from the files themselves.
find_program(RSVG_CONVERT rsvg-convert)
find_package(Python3 COMPONENTS Interpreter)
if(NOT RSVG_CONVERT OR NOT Python3_FOUND)
  message(STATUS "rsvg-convert or python3 not found: no package")
  return()
endif()

# The packaged build: started without arguments (from the menu, or a file manager) it opens its
# own window. Only main.cpp is compiled anew.
add_executable(zabrel-packaged src/main.cpp)
target_compile_definitions(zabrel-packaged PRIVATE ZABREL_PACKAGED)
target_link_libraries(zabrel-packaged PRIVATE zabrel_editor)
set_target_properties(zabrel-packaged PROPERTIES OUTPUT_NAME zabrel RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/packaged")
get_property(zabrel_product_modules GLOBAL PROPERTY ZABREL_MODULES)  # the program's own, not the tests'
if(zabrel_product_modules)
  add_dependencies(zabrel-packaged ${zabrel_product_modules})
endif()

# The icon in the usual sizes, drawn by a script of ours.
set(icon_dir "${PROJECT_BINARY_DIR}/icons")
add_custom_command(OUTPUT "${icon_dir}/hicolor/scalable/apps/zabrel.svg"
  COMMAND "${Python3_EXECUTABLE}" "${PROJECT_SOURCE_DIR}/packaging/icon.py" "${icon_dir}"
  DEPENDS "${PROJECT_SOURCE_DIR}/packaging/icon.py"
  COMMENT "Drawing the icon")
add_custom_target(zabrel_icons ALL DEPENDS "${icon_dir}/hicolor/scalable/apps/zabrel.svg")
add_dependencies(zabrel-packaged zabrel_icons zabrel_update_roots)

install(TARGETS zabrel-packaged RUNTIME DESTINATION bin)
if(zabrel_product_modules)
  install(TARGETS ${zabrel_product_modules} LIBRARY DESTINATION lib/zabrel)
endif()
install(DIRECTORY "${PROJECT_SOURCE_DIR}/zabrel/" DESTINATION share/zabrel/zabrel)
install(FILES "${PROJECT_BINARY_DIR}/update-roots.pem" DESTINATION share/zabrel/zabrel)
install(FILES "${PROJECT_SOURCE_DIR}/VERSION" DESTINATION share/zabrel)
install(FILES "${PROJECT_SOURCE_DIR}/packaging/zabrel.desktop" DESTINATION share/applications)
install(DIRECTORY "${icon_dir}/hicolor" DESTINATION share/icons)

file(READ "${PROJECT_SOURCE_DIR}/VERSION" zabrel_version)
string(STRIP "${zabrel_version}" zabrel_version)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zabrel)
set(CPACK_PACKAGE_VERSION "${zabrel_version}")
set(CPACK_PACKAGE_VENDOR "Zabrel")
set(CPACK_PACKAGE_CONTACT "${ZABREL_SUPPORT_MAIL}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Конструктор пользовательской документации")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Конструктор пользовательской документации
Визуальный редактор документации в своём окне или в браузере,
сборка статического сайта, импорт из Word, публикация в папку
или ветку git и обновление по подписанной ленте.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Zabrel <${ZABREL_SUPPORT_MAIL}>")
set(CPACK_DEBIAN_PACKAGE_SECTION editors)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What the program starts as child processes: the browser and file-manager opener, git.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "xdg-utils, git")
# The spelling dictionaries of the window's text fields.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "hunspell-ru, hunspell-en-us")
include(CPack)
