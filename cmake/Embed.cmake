# tarvik_embed(NAME <library> ROOT <dir> NAMESPACE <c++ namespace>)
# Compiles every file below ROOT into the library: the bytes go in with the assembler's .incbin
# (no conversion step, fast for megabytes), and the generated <namespace>::Files() returns them
# as an embedfs::FS with paths relative to ROOT. A changed file rebuilds only the data object.
function(tarvik_embed)
  cmake_parse_arguments(E "" "NAME;ROOT;NAMESPACE" "" ${ARGN})
  file(GLOB_RECURSE files CONFIGURE_DEPENDS LIST_DIRECTORIES false "${E_ROOT}/*")
  list(SORT files)
  set(asm "${CMAKE_CURRENT_BINARY_DIR}/${E_NAME}_data.S")
  set(cpp "${CMAKE_CURRENT_BINARY_DIR}/${E_NAME}_index.cpp")
  set(asm_text "\t.section .rodata\n")
  set(decls "")
  set(entries "")
  set(i 0)
  foreach(f IN LISTS files)
    file(RELATIVE_PATH rel "${E_ROOT}" "${f}")
    set(sym "tarvik_embed_${E_NAME}_${i}")
    string(APPEND asm_text "\t.balign 16\n\t.global ${sym}\n${sym}:\n\t.incbin \"${f}\"\n\t.global ${sym}_end\n${sym}_end:\n\t.byte 0\n")
    string(APPEND decls "extern const char ${sym}[];\nextern const char ${sym}_end[];\n")
    string(APPEND entries "    {\"${rel}\", std::string_view(${sym}, static_cast<size_t>(${sym}_end - ${sym}))},\n")
    math(EXPR i "${i} + 1")
  endforeach()
  string(APPEND asm_text "\t.section .note.GNU-stack,\"\",@progbits\n")
  file(CONFIGURE OUTPUT "${asm}" CONTENT "${asm_text}")
  file(CONFIGURE OUTPUT "${cpp}" CONTENT "// Generated: the files of ${E_ROOT}.
#include \"pkg/embedfs/embedfs.h\"

extern \"C\" {
${decls}}

namespace ${E_NAMESPACE} {

const tarvik::embedfs::FS& Files() {
  static const tarvik::embedfs::File files[] = {
${entries}    {\"\", std::string_view()},
  };
  static const tarvik::embedfs::FS fs(std::span<const tarvik::embedfs::File>(files, std::size(files) - 1));
  return fs;
}

}  // namespace ${E_NAMESPACE}
")
  set_source_files_properties("${asm}" PROPERTIES OBJECT_DEPENDS "${files}")
  add_library(${E_NAME} STATIC "${asm}" "${cpp}")
  target_link_libraries(${E_NAME} PUBLIC tarvik_embedfs)
endfunction()
