# Settings shared by every target: language standard, warnings, defines.
add_library(quillo_config INTERFACE)
target_compile_features(quillo_config INTERFACE cxx_std_20)
target_compile_options(quillo_config INTERFACE
    -Wall -Wextra -Wpedantic -Wnon-virtual-dtor -Woverloaded-virtual)
target_compile_definitions(quillo_config INTERFACE
    QT_NO_CAST_FROM_ASCII
    QT_NO_CAST_TO_ASCII
    QT_NO_URL_CAST_FROM_STRING
    QUILLO_VERSION="${PROJECT_VERSION}")
if(QUILLO_WERROR)
    target_compile_options(quillo_config INTERFACE -Werror)
endif()
if(QUILLO_SANITIZE)
    target_compile_options(quillo_config INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(quillo_config INTERFACE -fsanitize=address,undefined)
endif()

# quillo_add_test(NAME tst_topic [TEAM] SOURCES a.cpp ... LIBS lib ...)
# One Qt Test executable, run offscreen with a UTF-8 locale and a home folder of its own,
# so tests running side by side never share a configuration file or key file. TEAM runs it
# a second time as tst_topic_team, on a team database of the test server that CTest starts
# (tests/CMakeLists.txt); its fixture (tests/support/store_engines.h) reads the variables.
function(quillo_add_test)
    cmake_parse_arguments(ARG "TEAM" "NAME;TIMEOUT" "SOURCES;LIBS" ${ARGN})
    add_executable(${ARG_NAME} ${ARG_SOURCES})
    target_link_libraries(${ARG_NAME} PRIVATE quillo_config Qt6::Test test_support ${ARG_LIBS})
    add_test(NAME ${ARG_NAME} COMMAND ${ARG_NAME})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    set(home ${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}-home)
    file(MAKE_DIRECTORY ${home})
    set_tests_properties(${ARG_NAME} PROPERTIES
        TIMEOUT ${ARG_TIMEOUT}
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LANG=C.UTF-8;LC_ALL=C.UTF-8;HOME=${home};XDG_CONFIG_HOME=${home}/.config")
    if(ARG_TEAM)
        add_test(NAME ${ARG_NAME}_team COMMAND ${ARG_NAME})
        set_tests_properties(${ARG_NAME}_team PROPERTIES
            TIMEOUT ${ARG_TIMEOUT}
            FIXTURES_REQUIRED team_server
            ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LANG=C.UTF-8;LC_ALL=C.UTF-8;HOME=${home}-team;XDG_CONFIG_HOME=${home}-team/.config;QUILLO_TEST_ENGINE=team;QUILLO_TEST_TEAM_SERVER=${QUILLO_TEAM_TEST_SERVER}/conninfo")
        file(MAKE_DIRECTORY ${home}-team)
    endif()
endfunction()

# quillo_add_atspi_test(NAME tst_topic_atspi TEST tst_topic FUNCTIONS slot ...)
# Runs test functions of an existing test again as a desktop session with a screen reader's bus
# would (scripts/with-atspi.sh: Xvfb, D-Bus, the accessibility bus), where Qt sends its
# accessibility events; skipped where the machine cannot provide that.
function(quillo_add_atspi_test)
    cmake_parse_arguments(ARG "" "NAME;TEST" "FUNCTIONS" ${ARGN})
    add_test(NAME ${ARG_NAME} COMMAND ${PROJECT_SOURCE_DIR}/scripts/with-atspi.sh $<TARGET_FILE:${ARG_TEST}> ${ARG_FUNCTIONS})
    set(home ${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}-home)
    file(MAKE_DIRECTORY ${home})
    set_tests_properties(${ARG_NAME} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77
        ENVIRONMENT "LANG=C.UTF-8;LC_ALL=C.UTF-8;HOME=${home};XDG_CONFIG_HOME=${home}/.config")
endfunction()

# quillo_add_bench(NAME bench_topic [MAIN core|widgets] SOURCES a.cpp ... LIBS lib ...)
# MAIN gives the program the shared main (bench/support) with that kind of Qt application.
function(quillo_add_bench)
    cmake_parse_arguments(ARG "" "NAME;MAIN" "SOURCES;LIBS" ${ARGN})
    add_executable(${ARG_NAME} ${ARG_SOURCES})
    target_link_libraries(${ARG_NAME} PRIVATE quillo_config benchmark::benchmark ${ARG_LIBS})
    if(ARG_MAIN STREQUAL "core")
        target_sources(${ARG_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/bench/support/core_main.cpp)
    elseif(ARG_MAIN STREQUAL "widgets")
        target_sources(${ARG_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/bench/support/widgets_main.cpp)
        target_link_libraries(${ARG_NAME} PRIVATE Qt6::Widgets)
    elseif(ARG_MAIN)
        message(FATAL_ERROR "quillo_add_bench: MAIN is core or widgets, not ${ARG_MAIN}")
    endif()
endfunction()
