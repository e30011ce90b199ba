# Writes the SHA-256 digests of the modules (MODULES, a list of shared
# libraries) as sha256sum does, one "<digest>  <file name>" line each.
#   cmake -DMODULES=a.so;b.so -DOUT=file -P module_sums.cmake
set(text "")
foreach(module ${MODULES})
  file(SHA256 ${module} digest)
  get_filename_component(name ${module} NAME)
  string(APPEND text "${digest}  ${name}\n")
endforeach()
file(WRITE ${OUT}.new "${text}")
file(RENAME ${OUT}.new ${OUT})
