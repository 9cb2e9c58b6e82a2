# wexo_add_test(NAME name SOURCES file... [LIBS lib...] [LABELS label...] [RESOURCE_LOCK lock...]
#               [PRIVATE_DESKTOP [DESKTOP_ARGS arg...]])
# Builds a QtTest executable and registers it with CTest. Every test runs through
# tests/support/isolated-test, which gives it a HOME and XDG folders of its own. Tests that show
# windows share one X screen, so they take turns: a window of one test must never cover another's.
# A PRIVATE_DESKTOP test runs on an X server of its own (tests/support/private-desktop, given
# DESKTOP_ARGS), so it needs no turn. A WAYLAND test runs in a headless Wayland session of its own
# (scripts/wayland-session) and gets the label wayland; it is skipped where no such session can
# be made.
function(wexo_add_test)
    cmake_parse_arguments(T "PRIVATE_DESKTOP;WAYLAND" "NAME" "SOURCES;LIBS;LABELS;RESOURCE_LOCK;DESKTOP_ARGS" ${ARGN})
    add_executable(${T_NAME} ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE Qt6::Test ${T_LIBS})
    target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    set(desktop)
    if(T_PRIVATE_DESKTOP)
        set(desktop PRIVATE_DESKTOP DESKTOP_ARGS ${T_DESKTOP_ARGS})
    endif()
    if(T_WAYLAND)
        list(APPEND desktop WAYLAND)
    endif()
    wexo_register_test(NAME ${T_NAME} TARGET ${T_NAME} LABELS ${T_LABELS} RESOURCE_LOCK ${T_RESOURCE_LOCK}
                       ${desktop})
endfunction()

# wexo_register_test(NAME name TARGET executable [LABELS ...] [RESOURCE_LOCK ...] [PRIVATE_DESKTOP
#                    [DESKTOP_ARGS ...]] [WAYLAND] [ENVIRONMENT var=value...])
# Registers one more run of a test executable, e.g. the same test at another scale factor.
function(wexo_register_test)
    cmake_parse_arguments(T "PRIVATE_DESKTOP;WAYLAND" "NAME;TARGET" "LABELS;RESOURCE_LOCK;DESKTOP_ARGS;ENVIRONMENT" ${ARGN})
    set(command ${PROJECT_SOURCE_DIR}/tests/support/isolated-test)
    if(T_WAYLAND)
        set(command ${PROJECT_SOURCE_DIR}/scripts/wayland-session -- ${command})
        list(APPEND T_LABELS wayland)
    endif()
    if(T_PRIVATE_DESKTOP)
        list(APPEND command ${PROJECT_SOURCE_DIR}/tests/support/private-desktop ${T_DESKTOP_ARGS} --)
    endif()
    add_test(NAME ${T_NAME} COMMAND ${command} $<TARGET_FILE:${T_TARGET}>)
    if(T_ENVIRONMENT)
        set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "${T_ENVIRONMENT}")
    endif()
    if(NOT T_LABELS)
        set(T_LABELS unit)
    endif()
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
    if(T_WAYLAND)
        set_tests_properties(${T_NAME} PROPERTIES SKIP_RETURN_CODE 77)
    endif()
    if(NOT T_PRIVATE_DESKTOP AND NOT T_WAYLAND AND ("x11" IN_LIST T_LABELS OR "e2e" IN_LIST T_LABELS))
        list(APPEND T_RESOURCE_LOCK x11screen)
        list(REMOVE_DUPLICATES T_RESOURCE_LOCK)
    endif()
    if(T_RESOURCE_LOCK)
        set_tests_properties(${T_NAME} PROPERTIES RESOURCE_LOCK "${T_RESOURCE_LOCK}")
    endif()
endfunction()
