// Several MiB of kernel-like bytes (tools/kernel_like) behind the probe's
// code, so that the image's decoder and ARM branch converter do the work of
// a real kernel. Never executed; covered by the probe's checksum.
    .section .probe.padding, "a"
    .incbin PADDING_FILE
