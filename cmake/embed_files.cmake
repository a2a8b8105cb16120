# Script mode (cmake -P): writes a C++ source holding files as byte arrays, for the page the
# server hands out and the example it starts from.
#   -DOUTPUT=<file.cpp> -DFILES=<served-name=path;...>
# The source defines velmor::serve::embedded_files(): the files by name, each with its bytes.
set(text "// Generated at build time from the page's files; do not edit.\n#include \"coupler/serve/embedded_files.hpp\"\n\nnamespace velmor::serve {\nnamespace {\n")
set(table "")
set(i 0)
foreach(entry ${FILES})
  string(FIND "${entry}" "=" eq)
  string(SUBSTRING "${entry}" 0 ${eq} name)
  math(EXPR from "${eq} + 1")
  string(SUBSTRING "${entry}" ${from} -1 path)
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # A line break every 32 bytes keeps the generated file readable by editors and compilers.
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){32})" "\\1\n" bytes "${bytes}")
  string(APPEND text "const unsigned char file_${i}[] = {\n${bytes}0x00};\n")
  string(APPEND table "      {\"${name}\", std::string_view(reinterpret_cast<const char*>(file_${i}), ${size})},\n")
  math(EXPR i "${i} + 1")
endforeach()
string(APPEND text "}  // namespace\n\nconst std::vector<EmbeddedFile>& embedded_files() {\n  static const std::vector<EmbeddedFile> files{\n${table}  };\n  return files;\n}\n\n}  // namespace velmor::serve\n")
file(WRITE "${OUTPUT}.tmp" "${text}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
