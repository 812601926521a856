# The program's words are English in the source, marked with tr(). Each part that has words
# (the player's words shared by the window and the command line, and the command line's
# own) has a Chinese translation and an English one, which gives English its plural forms
# ("1 file", "2 files"). Qt's lrelease (Debian: qt6-l10n-tools) compiles them at build time
# and they are embedded as :/i18n/<part>_<language>.qm. scripts/update-translations.sh
# brings the .ts files up to date with the sources (Qt's lupdate).
find_package(Qt6 REQUIRED COMPONENTS LinguistTools)

function(vorn_add_translations target part)
  set(ts ${PROJECT_SOURCE_DIR}/translations/${part}_zh_CN.ts
         ${PROJECT_SOURCE_DIR}/translations/${part}_en.ts)
  qt_add_lrelease(${target} TS_FILES ${ts} QM_FILES_OUTPUT_VARIABLE qm)
  qt_add_resources(${target} "${part}_translations" PREFIX "/i18n"
    BASE ${CMAKE_CURRENT_BINARY_DIR} FILES ${qm})
endfunction()
