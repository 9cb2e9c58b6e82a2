# wexo_add_test(NAME name SOURCES file... [LIBS lib...] [LABELS label...] [RESOURCE_LOCK lock...])
# Builds a QtTest executable and registers it with CTest. Every test runs through
# tests/support/isolated-test, which gives it a HOME and XDG folders of its own. Tests that show
# windows share one X screen, so they take turns: a window of one test must never cover another's.
function(wexo_add_test)
    cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS;RESOURCE_LOCK" ${ARGN})
    add_executable(${T_NAME} ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE Qt6::Test ${T_LIBS})
    target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    add_test(NAME ${T_NAME}
             COMMAND ${PROJECT_SOURCE_DIR}/tests/support/isolated-test $<TARGET_FILE:${T_NAME}>)
    if(NOT T_LABELS)
        set(T_LABELS unit)
    endif()
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
    if("x11" IN_LIST T_LABELS OR "e2e" IN_LIST T_LABELS)
        list(APPEND T_RESOURCE_LOCK x11screen)
        list(REMOVE_DUPLICATES T_RESOURCE_LOCK)
    endif()
    if(T_RESOURCE_LOCK)
        set_tests_properties(${T_NAME} PROPERTIES RESOURCE_LOCK "${T_RESOURCE_LOCK}")
    endif()
endfunction()
