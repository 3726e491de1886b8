# The build rule for package sources, shared by the example programs of the
# assembler (examples/*.nsa) and of the compiler (examples/ns/*.ns).
include_guard(GLOBAL)

# zvr_add_packages(TARGET TOOL OUTDIR VERB SOURCES...) makes OUTDIR/<name>.pkg
# of each source with "TOOL -o <package> <source>", saying "VERB example
# <name>.pkg", and a target TARGET, built by default, that needs them all.
function(zvr_add_packages target tool outdir verb)
  set(packages)
  foreach(source ${ARGN})
    get_filename_component(name ${source} NAME_WE)
    set(package ${outdir}/${name}.pkg)
    add_custom_command(
      OUTPUT ${package}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${outdir}
      COMMAND $<TARGET_FILE:${tool}> -o ${package} ${source}
      DEPENDS ${source} ${tool}
      COMMENT "${verb} example ${name}.pkg"
      VERBATIM)
    list(APPEND packages ${package})
  endforeach()
  add_custom_target(${target} ALL DEPENDS ${packages})
endfunction()
