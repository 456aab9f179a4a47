# cmake -DFILE=... -DSIZE=... -P check_size.cmake: fails unless FILE has SIZE bytes.
file(SIZE ${FILE} actual)
if(NOT actual EQUAL SIZE)
    file(REMOVE ${FILE})
    message(FATAL_ERROR "${FILE} is ${actual} bytes, expected ${SIZE}")
endif()
