# ov_include_root(<target> <folder>): makes the headers of src/<folder> reachable as
# "<folder>/x.h" for the target and for every target that links it, and for nobody else.
#
# Each library gets an include folder of its own in the build tree, holding a single link named
# <folder> to src/<folder>. A target sees a library's folder only through the library's usage
# requirements, so including a header of a library it does not link (one above it in the
# layering, say) fails to compile instead of quietly working.
function(ov_include_root target folder)
  set(root ${CMAKE_BINARY_DIR}/include/${folder})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${folder} ${root}/${folder} SYMBOLIC)
  target_include_directories(${target} PUBLIC ${root})
endfunction()
