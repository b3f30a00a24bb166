# cmake -DOUT=<file> -DBUSES=<n> -DDEVICES=<n> -P generate-large-tree.cmake
# Writes the source of a tree of many nodes and properties: BUSES buses of
# DEVICES devices each, every device with values of several lengths and a
# property name of its own, so that the strings block grows too.
set(text "/dts-v1/;\n\n/memreserve/ 0x10000000 0x10000;\n\n/ {\n\t#address-cells = <1>;\n\t#size-cells = <1>;\n")
math(EXPR last_bus "${BUSES} - 1")
math(EXPR last_device "${DEVICES} - 1")
foreach(bus RANGE ${last_bus})
  math(EXPR base "0x10000000 + ${bus} * 0x100000" OUTPUT_FORMAT HEXADECIMAL)
  string(SUBSTRING ${base} 2 -1 bus_unit)
  string(APPEND text "\tbus@${bus_unit} {\n\t\t#address-cells = <1>;\n\t\t#size-cells = <1>;\n\t\tranges;\n")
  foreach(device RANGE ${last_device})
    math(EXPR address "${base} + ${device} * 0x1000" OUTPUT_FORMAT HEXADECIMAL)
    string(SUBSTRING ${address} 2 -1 device_unit)
    math(EXPR index "${bus} * ${DEVICES} + ${device}")
    string(APPEND text "\t\tdev@${device_unit} {\n"
      "\t\t\tcompatible = \"quarn,dev${device}\", \"quarn,dev\";\n"
      "\t\t\treg = <${address} 0x1000>;\n"
      "\t\t\tinterrupts = <0 ${index} 4>;\n"
      "\t\t\tvendor,index-${index} = <${index}>;\n"
      "\t\t\tflag;\n"
      "\t\t\tstatus = \"okay\";\n"
      "\t\t};\n")
  endforeach()
  string(APPEND text "\t};\n")
endforeach()
string(APPEND text "\tchosen {\n\t\tbootargs = \"large\";\n\t};\n};\n")
file(WRITE ${OUT} "${text}")
