# SPDX-License-Identifier: MIT
# wxWidgets for the targets that use it. CMake's FindwxWidgets (3.25) gives
# variables, not a target, and Debian's wxWidgets ships no CMake package of
# its own: the toolkit becomes the imported target wxWidgets::wxWidgets here
# (unless CMake defines it already), with its headers (taken as the
# system's: their warnings are not ours), definitions, flags and libraries.
#
# NOKSU_WX_PORT is the port the toolkit was built for, as its own headers
# say: gtk3 or msw.
#
# Included by the root CMakeLists.

find_package(wxWidgets 3.2 REQUIRED COMPONENTS core base)

if(NOT TARGET wxWidgets::wxWidgets)
    add_library(wxWidgets::wxWidgets INTERFACE IMPORTED)
    # wx-config's libraries come with empty items among them.
    set(noksu_wx_libraries ${wxWidgets_LIBRARIES})
    list(REMOVE_ITEM noksu_wx_libraries "")
    set_target_properties(wxWidgets::wxWidgets PROPERTIES
        INTERFACE_INCLUDE_DIRECTORIES "${wxWidgets_INCLUDE_DIRS}"
        INTERFACE_COMPILE_DEFINITIONS "${wxWidgets_DEFINITIONS}"
        INTERFACE_COMPILE_OPTIONS "${wxWidgets_CXX_FLAGS}"
        INTERFACE_LINK_DIRECTORIES "${wxWidgets_LIBRARY_DIRS}"
        INTERFACE_LINK_LIBRARIES "${noksu_wx_libraries}")
    foreach(definition IN LISTS wxWidgets_DEFINITIONS_DEBUG)
        set_property(TARGET wxWidgets::wxWidgets APPEND PROPERTY
            INTERFACE_COMPILE_DEFINITIONS $<$<CONFIG:Debug>:${definition}>)
    endforeach()
endif()

# noksu_wx_defines(MACRO RESULT): whether the toolkit's headers define MACRO.
function(noksu_wx_defines macro result)
    include(CheckCXXSourceCompiles)
    set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
    set(CMAKE_REQUIRED_INCLUDES ${wxWidgets_INCLUDE_DIRS})
    set(CMAKE_REQUIRED_DEFINITIONS)
    foreach(definition IN LISTS wxWidgets_DEFINITIONS)
        list(APPEND CMAKE_REQUIRED_DEFINITIONS -D${definition})
    endforeach()
    set(CMAKE_REQUIRED_QUIET ON)
    check_cxx_source_compiles("
        #include <wx/platform.h>
        #ifndef ${macro}
        #error not ${macro}
        #endif
        int noksu_probe;" ${result})
    set(${result} ${${result}} PARENT_SCOPE)
endfunction()

noksu_wx_defines(__WXGTK3__ NOKSU_WX_IS_GTK3)
noksu_wx_defines(__WXMSW__ NOKSU_WX_IS_MSW)
if(NOKSU_WX_IS_GTK3)
    set(NOKSU_WX_PORT gtk3)
elseif(NOKSU_WX_IS_MSW)
    set(NOKSU_WX_PORT msw)
else()
    message(FATAL_ERROR "Noksu runs on wxWidgets' GTK 3 and Windows ports; "
                        "the wxWidgets found (${wxWidgets_INCLUDE_DIRS}) is neither")
endif()
message(STATUS "wxWidgets port: ${NOKSU_WX_PORT}")
