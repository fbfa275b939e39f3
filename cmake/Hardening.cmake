# SPDX-License-Identifier: MIT
# Hardening for everything built here, as Debian's dpkg-buildflags gives every
# package (hardening=+all on Debian 12): the stack protector, fortified C
# library calls, format checks, relocations made read-only and bound at
# start, a position-independent program; and stack-clash and control-flow
# protection besides, where the compiler has them (x86-64).
#
# On Windows (MinGW-w64) what its runtime has: the stack protector (GCC
# links its libssp in, statically in a static build), fortified calls
# (MinGW-w64 10's string.h, stdio.h and io.h check at levels 1 and 2, with
# libssp's checking functions) and format checks; ASLR and DEP are the
# linker's defaults there, and the rest is for ELF programs.
#
# Included by the root CMakeLists before any target. For GCC and Clang only.

if(NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    return()
endif()

include(CheckCXXCompilerFlag)
include(CheckLinkerFlag)
include(CheckPIESupported)

# noksu_harden_compile(FLAG...): compiles with the flags, together, if the
# compiler takes them.
function(noksu_harden_compile)
    string(MAKE_C_IDENTIFIER "NOKSU_CXX_HAS${ARGN}" supported)
    check_cxx_compiler_flag("${ARGN}" ${supported})
    if(${supported})
        add_compile_options(${ARGN})
    endif()
endfunction()

# noksu_harden_link(FLAG): links with the flag if the linker takes it.
function(noksu_harden_link flag)
    string(MAKE_C_IDENTIFIER "NOKSU_LD_HAS${flag}" supported)
    check_linker_flag(CXX "${flag}" ${supported})
    if(${supported})
        add_link_options(${flag})
    endif()
endfunction()

noksu_harden_compile(-fstack-protector-strong)
noksu_harden_compile(-Wformat -Werror=format-security)

# Fortifying needs the optimiser, which a Debug build goes without; and it
# replaces the calls that AddressSanitizer watches with checked ones of its
# own. Defined anew, in case the compiler defines it already.
if(NOT NOKSU_SANITIZE)
    add_compile_options($<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE>
                        $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
endif()

if(WIN32)
    # The stack protector's checks are in libssp, which GCC links in only
    # when it sees the flag on the link line too.
    add_link_options(-fstack-protector-strong)
    return()
endif()

noksu_harden_compile(-fstack-clash-protection)
noksu_harden_compile(-fcf-protection)
noksu_harden_link(-Wl,-z,relro)
noksu_harden_link(-Wl,-z,now)

check_pie_supported(OUTPUT_VARIABLE noksu_pie_output LANGUAGES CXX)
if(CMAKE_CXX_LINK_PIE_SUPPORTED)
    set(CMAKE_POSITION_INDEPENDENT_CODE ON)
else()
    message(WARNING "The program cannot be linked position-independent: ${noksu_pie_output}")
endif()
