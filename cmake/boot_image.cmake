# add_boot_image(<target> [KERNEL <elf>] OUTPUT <image>
#                [KERNEL_TARGET <target>]
#                [LAYOUT <file>]
#                [PM_PART <object> [PM_PART_TARGET <target>]]
#                [SETUP <binary> [SETUP_TARGET <target>]]
#                [EXTRA_ARGS <mkbootimage arguments>...])
#
# Builds <image> from the kernel <elf> with mkbootimage at build time (in
# ALL). The image carries the build tree's pm_part (PM_PART_OBJECT, made by
# pm_part_object) and setup binary (SETUP_BINARY, made by the target named
# in SETUP_BINARY_TARGET, else setup_binary) unless PM_PART or SETUP names
# others. LAYOUT writes the image's layout as key=value lines beside it.
# KERNEL may be left out when EXTRA_ARGS hands mkbootimage a --raw-payload
# (a testing aid) in its place; the image then depends on that file.

function(add_boot_image target)
    cmake_parse_arguments(PARSE_ARGV 1 arg ""
        "KERNEL;KERNEL_TARGET;OUTPUT;LAYOUT;PM_PART;PM_PART_TARGET;SETUP;SETUP_TARGET" "EXTRA_ARGS")
    # With --raw-payload in EXTRA_ARGS the payload takes the kernel's place.
    if(NOT arg_OUTPUT OR (NOT arg_KERNEL AND NOT "--raw-payload" IN_LIST arg_EXTRA_ARGS))
        message(FATAL_ERROR "add_boot_image(${target}): KERNEL (or --raw-payload) and OUTPUT are required")
    endif()

    if(NOT arg_PM_PART)
        set(arg_PM_PART ${PM_PART_OBJECT})
        set(arg_PM_PART_TARGET pm_part_object)
    endif()
    if(NOT arg_SETUP)
        set(arg_SETUP ${SETUP_BINARY})
        if(DEFINED SETUP_BINARY_TARGET)
            set(arg_SETUP_TARGET ${SETUP_BINARY_TARGET})
        else()
            set(arg_SETUP_TARGET setup_binary)
        endif()
    endif()
    set(raw_payload)
    list(FIND arg_EXTRA_ARGS "--raw-payload" raw_payload_index)
    if(raw_payload_index GREATER_EQUAL 0)
        math(EXPR raw_payload_index "${raw_payload_index} + 1")
        list(GET arg_EXTRA_ARGS ${raw_payload_index} raw_payload)
    endif()
    set(layout_arguments)
    if(arg_LAYOUT)
        set(layout_arguments --layout ${arg_LAYOUT})
    endif()

    add_custom_command(OUTPUT ${arg_OUTPUT} ${arg_LAYOUT}
        COMMAND mkbootimage ${arg_KERNEL} -o ${arg_OUTPUT}
                --setup ${arg_SETUP} --pm-part ${arg_PM_PART}
                --linker-script ${PM_PART_LINKER_SCRIPT}
                ${layout_arguments} ${arg_EXTRA_ARGS}
        DEPENDS mkbootimage ${arg_KERNEL} ${raw_payload} ${arg_PM_PART} ${arg_SETUP} ${PM_PART_LINKER_SCRIPT}
        COMMENT "Building the boot image ${arg_OUTPUT}"
        VERBATIM)
    add_custom_target(${target} ALL DEPENDS ${arg_OUTPUT})
    # Targets may be defined after this call; add_dependencies takes them
    # by name and fails the generation when one is missing.
    add_dependencies(${target} ${arg_KERNEL_TARGET} ${arg_PM_PART_TARGET} ${arg_SETUP_TARGET} pm_part_linker_script)
endfunction()
