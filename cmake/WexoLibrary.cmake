# wexo_library_headers(target [FOLDER folder])
# Makes the target's headers reachable as "<folder>/Name.h" (folder: the current source folder's
# name unless given) and nothing beside them: the target's public include root is a folder of its
# own in the build tree holding a single link, named after the folder, to the sources. A target
# can then include another library's headers only when it links that library.
function(wexo_library_headers target)
    cmake_parse_arguments(H "" "FOLDER" "" ${ARGN})
    if(NOT H_FOLDER)
        get_filename_component(H_FOLDER ${CMAKE_CURRENT_SOURCE_DIR} NAME)
    endif()
    set(root ${PROJECT_BINARY_DIR}/include/${target})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${H_FOLDER} SYMBOLIC)
    target_include_directories(${target} PUBLIC ${root})
endfunction()
