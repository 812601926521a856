# The Windows resources every shipped executable carries: the icon drawn from the skin, a
# version resource (the version of project(), the names below) and the manifest.
# A publisher sets the names at configure time, e.g. -DVORN_COMPANY_NAME="Example Games".
set(VORN_COMPANY_NAME "DownloadVorn" CACHE STRING "CompanyName in the .exe files' version resource")
set(VORN_PRODUCT_NAME "DownloadVorn" CACHE STRING "ProductName in the .exe files' version resource")
set(VORN_APP_DESCRIPTION "DownloadVorn" CACHE STRING "FileDescription of DownloadVorn.exe")
set(VORN_CLI_DESCRIPTION "DownloadVorn command line" CACHE STRING "FileDescription of vorn.exe")

# A string as a resource script's literal: quotes doubled, backslashes escaped.
function(vorn_rc_string out value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\"\"" value "${value}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# Gives `target` (an executable) the resources, with `description` as its FileDescription.
function(vorn_windows_resources target description)
  if(NOT WIN32)
    return()
  endif()
  set(VORN_RC_ICON "${PROJECT_SOURCE_DIR}/resources/vorn.ico")
  set(VORN_RC_MANIFEST "${PROJECT_SOURCE_DIR}/resources/windows/vorn.manifest")
  set(parts ${PROJECT_VERSION_MAJOR} ${PROJECT_VERSION_MINOR} ${PROJECT_VERSION_PATCH}
            ${PROJECT_VERSION_TWEAK})
  list(TRANSFORM parts REPLACE "^$" "0")
  list(LENGTH parts n)
  while(n LESS 4)
    list(APPEND parts 0)
    math(EXPR n "${n} + 1")
  endwhile()
  list(JOIN parts "," VORN_RC_VERSION_COMMAS)
  vorn_rc_string(VORN_RC_VERSION "${PROJECT_VERSION}")
  vorn_rc_string(VORN_RC_COMPANY "${VORN_COMPANY_NAME}")
  vorn_rc_string(VORN_RC_PRODUCT "${VORN_PRODUCT_NAME}")
  vorn_rc_string(VORN_RC_DESCRIPTION "${description}")
  vorn_rc_string(VORN_RC_NAME "${target}")
  vorn_rc_string(VORN_RC_FILENAME "${target}.exe")
  set(rc "${CMAKE_CURRENT_BINARY_DIR}/${target}.rc")
  configure_file("${PROJECT_SOURCE_DIR}/resources/windows/vorn.rc.in" "${rc}" @ONLY)
  target_sources(${target} PRIVATE "${rc}")
  # The script names its files by path: a new icon or manifest rebuilds it.
  set_property(SOURCE "${rc}" APPEND PROPERTY OBJECT_DEPENDS "${VORN_RC_ICON}" "${VORN_RC_MANIFEST}")
endfunction()

# Only the manifest, for a test that must run as the shipped programs do (UTF-8 as the
# process's code page).
function(vorn_windows_manifest target)
  if(NOT WIN32)
    return()
  endif()
  set(manifest "${PROJECT_SOURCE_DIR}/resources/windows/vorn.manifest")
  set(rc "${CMAKE_CURRENT_BINARY_DIR}/${target}-manifest.rc")
  file(WRITE "${rc}.in" "1 24 \"@manifest@\"\n")
  configure_file("${rc}.in" "${rc}" @ONLY)
  target_sources(${target} PRIVATE "${rc}")
  set_property(SOURCE "${rc}" APPEND PROPERTY OBJECT_DEPENDS "${manifest}")
endfunction()
