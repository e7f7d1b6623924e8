# tovalis_lazy_imports(<target> NAME <name> SONAME <soname> IMPORTS <file>): the functions listed
# in <file> (one a line, "#" starts a comment) are defined in <target> as small jumps through a
# table that is filled when the first of them is called: then <soname> is loaded with dlopen and
# every listed function is looked up in it. A program that never calls one of them never loads
# the library, and the dynamic loader does not relocate it at every start. The system's library
# is still the one used, so its security updates apply. x86-64 only.
#
# The link leaves the library out of the program's needed libraries (--as-needed), since every
# reference to it is satisfied by the jumps.
function(tovalis_lazy_imports target)
  cmake_parse_arguments(ARG "" "NAME;SONAME;IMPORTS" "" ${ARGN})
  if(NOT CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
    message(FATAL_ERROR "tovalis_lazy_imports: x86-64 only")
  endif()
  file(STRINGS ${ARG_IMPORTS} lines)
  set(symbols)
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line STREQUAL "" OR line MATCHES "^#")
      continue()
    endif()
    list(APPEND symbols ${line})
  endforeach()
  list(LENGTH symbols count)

  set(prefix tovalis_lazy_${ARG_NAME})
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/lazy-${ARG_NAME})
  # The jumps: each function jumps through its slot; a slot first points at a stub that loads
  # the library, fills every slot and then jumps on.
  set(asm "# Generated from ${ARG_IMPORTS} by cmake/LazyImports.cmake.\n\t.text\n")
  set(slots "")
  set(names "")
  set(index 0)
  foreach(symbol IN LISTS symbols)
    math(EXPR offset "${index} * 8")
    string(APPEND asm
      "\t.p2align 4\n\t.globl ${symbol}\n\t.type ${symbol}, @function\n${symbol}:\n"
      "\tjmp *${prefix}_slots+${offset}(%rip)\n\t.size ${symbol}, .-${symbol}\n"
      ".L${prefix}_${index}:\n\tmovl $${index}, %r11d\n\tjmp ${prefix}_first_call\n")
    string(APPEND slots "\t.quad .L${prefix}_${index}\n")
    string(APPEND names "    \"${symbol}\",\n")
    math(EXPR index "${index} + 1")
  endforeach()
  # The first call: the argument registers are kept (integers, vectors, and %al for variadic
  # calls), the binder fills the slots, and the call goes on to the real function.
  string(APPEND asm
    "\t.p2align 4\n\t.type ${prefix}_first_call, @function\n${prefix}_first_call:\n"
    "\tpushq %rdi\n\tpushq %rsi\n\tpushq %rdx\n\tpushq %rcx\n\tpushq %r8\n\tpushq %r9\n"
    "\tpushq %rax\n\tpushq %r11\n"
    "\tsubq $136, %rsp\n"
    "\tmovdqu %xmm0, 0(%rsp)\n\tmovdqu %xmm1, 16(%rsp)\n\tmovdqu %xmm2, 32(%rsp)\n"
    "\tmovdqu %xmm3, 48(%rsp)\n\tmovdqu %xmm4, 64(%rsp)\n\tmovdqu %xmm5, 80(%rsp)\n"
    "\tmovdqu %xmm6, 96(%rsp)\n\tmovdqu %xmm7, 112(%rsp)\n"
    "\tmovq %r11, %rdi\n\tcall ${prefix}_bind@PLT\n\tmovq %rax, %r11\n"
    "\tmovdqu 0(%rsp), %xmm0\n\tmovdqu 16(%rsp), %xmm1\n\tmovdqu 32(%rsp), %xmm2\n"
    "\tmovdqu 48(%rsp), %xmm3\n\tmovdqu 64(%rsp), %xmm4\n\tmovdqu 80(%rsp), %xmm5\n"
    "\tmovdqu 96(%rsp), %xmm6\n\tmovdqu 112(%rsp), %xmm7\n"
    "\taddq $136, %rsp\n"
    "\taddq $8, %rsp\n\tpopq %rax\n\tpopq %r9\n\tpopq %r8\n\tpopq %rcx\n\tpopq %rdx\n"
    "\tpopq %rsi\n\tpopq %rdi\n"
    "\tjmp *%r11\n\t.size ${prefix}_first_call, .-${prefix}_first_call\n"
    "\t.data\n\t.p2align 3\n\t.globl ${prefix}_slots\n\t.hidden ${prefix}_slots\n"
    "${prefix}_slots:\n${slots}"
    "\t.section .note.GNU-stack,\"\",@progbits\n")
  file(GENERATE OUTPUT ${dir}/imports.S CONTENT "${asm}")
  string(CONCAT binder
    "// Generated from ${ARG_IMPORTS} by cmake/LazyImports.cmake.\n#include <cstddef>\n\n"
    "extern \"C\" {\n[[gnu::visibility(\"hidden\")]] extern void* ${prefix}_slots[];\n"
    "[[gnu::visibility(\"hidden\")]] extern const char* const ${prefix}_names[] = {\n${names}};\n"
    "[[gnu::visibility(\"hidden\")]] extern const std::size_t ${prefix}_count = ${count};\n"
    "[[gnu::visibility(\"hidden\")]] void* tovalis_lazy_bind(const char* soname, void** slots, "
    "const char* const* names, std::size_t count, std::size_t index);\n"
    "void* ${prefix}_bind(std::size_t index) {\n"
    "    return tovalis_lazy_bind(\"${ARG_SONAME}\", ${prefix}_slots, ${prefix}_names, "
    "${prefix}_count, index);\n}\n}\n")
  file(GENERATE OUTPUT ${dir}/names.cpp CONTENT "${binder}")
  target_sources(${target} PRIVATE ${dir}/imports.S ${dir}/names.cpp)
  get_target_property(sources ${target} SOURCES)
  if(NOT "${TOVALIS_SOURCE_DIR}/src/platform/lazy/LazyBind.cpp" IN_LIST sources)
    target_sources(${target} PRIVATE ${TOVALIS_SOURCE_DIR}/src/platform/lazy/LazyBind.cpp)
  endif()
  target_link_options(${target} PRIVATE -Wl,--as-needed)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ARG_IMPORTS})
endfunction()
