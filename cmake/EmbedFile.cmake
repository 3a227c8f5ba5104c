# cmake -DINPUT=file -DOUTPUT=file.cpp -DHEADER=header -DFUNCTION=name -P EmbedFile.cmake
# Writes a C++ file whose function `name` (namespace narvo, declared in
# `header`) returns the bytes of INPUT as a span.
get_filename_component(name ${INPUT} NAME)
file(READ ${INPUT} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){32})" "\\1\n    " bytes "${bytes}")
file(WRITE ${OUTPUT}.new
  "// Made by the build from ${name}.\n"
  "#include \"${HEADER}\"\n\n"
  "namespace narvo {\nnamespace {\n\n"
  "constexpr std::uint8_t kBytes[] = {\n    ${bytes}\n};\n\n"
  "}  // namespace\n\n"
  "std::span<const std::uint8_t> ${FUNCTION}() { return kBytes; }\n\n"
  "}  // namespace narvo\n")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
