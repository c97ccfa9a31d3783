# SPDX-License-Identifier: MIT
# Run by cpack after it has written the packages (CPACK_POST_BUILD_SCRIPTS).
# cpack gives the members of a .deb (debian-binary, control.tar.gz,
# data.tar.gz) the modes of the files it wrote them from, which follow the
# packager's umask; dpkg-deb always writes 0644.  This sets every member's
# mode to 0644 in place, so that the umask does not change the bytes.
# The variable CPACK_QUORVEX_PERL comes from the configured project.
if(NOT CPACK_QUORVEX_PERL)
  message(WARNING "perl not found: the .deb members keep the modes of this umask")
  return()
endif()
# An ar archive: "!<arch>\n", then per member a 60-byte header (name 16,
# time 12, owner 6, group 6, mode 8, size 10, "`\n") and the data, padded
# to an even length.
set(normalize [=[
  my $path = shift;
  open(my $fh, '+<:raw', $path) or die "$path: $!\n";
  my ($magic, $header);
  read($fh, $magic, 8) == 8 && $magic eq "!<arch>\n" or die "$path: not an ar archive\n";
  my $at = 8;
  while (1) {
    seek($fh, $at, 0) or die "$path: $!\n";
    my $got = read($fh, $header, 60);
    last if $got == 0;
    $got == 60 && substr($header, 58, 2) eq "`\n" or die "$path: bad member header at $at\n";
    my $size = substr($header, 48, 10);
    $size =~ /^\d+ *$/ or die "$path: bad member size at $at\n";
    seek($fh, $at + 40, 0) or die "$path: $!\n";
    print $fh "100644  " or die "$path: $!\n";
    $at += 60 + $size + ($size % 2);
  }
  close($fh) or die "$path: $!\n";
]=])
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "\\.deb$")
    execute_process(COMMAND ${CPACK_QUORVEX_PERL} -e "${normalize}" ${package}
                    RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "Cannot set the member modes of ${package}")
    endif()
  endif()
endforeach()
