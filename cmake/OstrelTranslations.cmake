# ostrel_add_translations(TARGET NAME SOURCE_TS SOURCES...): the texts of TARGET in
# Qt's translation system. Each build runs lupdate over SOURCES into a copy of
# SOURCE_TS (translations/NAME_en.ts, which holds the English plural forms), giving
# ${CMAKE_BINARY_DIR}/translations/NAME_en.ts with every text of the sources, the
# file translators start from; lrelease compiles it and the result is linked into
# TARGET as the bytes ostrel::translations::NAME (see ostrel/qt/translations.h).
# The target NAME_update_ts writes lupdate's findings back into SOURCE_TS.
find_package(Qt6 REQUIRED COMPONENTS LinguistTools)

function(ostrel_add_translations target name source_ts)
  set(sources ${ARGN})
  set(dir ${CMAKE_BINARY_DIR}/translations)
  set(ts ${dir}/${name}_en.ts)
  set(qm ${dir}/${name}_en.qm)
  set(cpp ${dir}/${name}_qm.cpp)
  # With the include path lupdate finds each class's namespace, which tr() names too.
  set(lupdate_options -silent -locations none -no-obsolete -I ${PROJECT_SOURCE_DIR}/include)
  add_custom_command(OUTPUT ${ts}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${CMAKE_COMMAND} -E copy ${source_ts} ${ts}
    COMMAND Qt6::lupdate ${lupdate_options} ${sources} -ts ${ts}
    DEPENDS ${source_ts} ${sources} Qt6::lupdate
    COMMENT "Collecting the texts of ${target} into ${ts}"
    VERBATIM)
  add_custom_command(OUTPUT ${qm}
    COMMAND Qt6::lrelease -silent ${ts} -qm ${qm}
    DEPENDS ${ts} Qt6::lrelease
    VERBATIM)
  add_custom_command(OUTPUT ${cpp}
    COMMAND ${CMAKE_COMMAND} -DIN=${qm} -DOUT=${cpp} -DNAME=${name}
            -P ${PROJECT_SOURCE_DIR}/cmake/EmbedBytes.cmake
    DEPENDS ${qm} ${PROJECT_SOURCE_DIR}/cmake/EmbedBytes.cmake
    VERBATIM)
  target_sources(${target} PRIVATE ${cpp})
  add_custom_target(${name}_update_ts
    COMMAND Qt6::lupdate -locations none -no-obsolete -I ${PROJECT_SOURCE_DIR}/include ${sources}
            -ts ${source_ts}
    VERBATIM)
endfunction()
