# SPDX-License-Identifier: MIT
# How the stand-in's Boost.Asio reaches the network here, checked against
# the Boost that is found rather than assumed from the system's name:
#   - its sockets must be the system's POSIX descriptors, which the
#     stand-in makes itself and hands to Asio (Asio on Cygwin otherwise
#     takes Windows sockets): else the configure step stops, saying so;
#   - its event loop (QUORVEX_ASIO_HAS_EPOLL, _KQUEUE, _EVENTFD, _TIMERFD:
#     ON or OFF); with neither epoll nor kqueue it is select(2), and
#     QUORVEX_DEVSERVER_ON_SELECT is ON;
#   - on select, FD_SETSIZE raised to 1,024 where the system's is smaller
#     and can be raised (Cygwin's is 64), for the stand-in's library and
#     all that links it (QUORVEX_DEVSERVER_FD_SETSIZE: the definition, or
#     empty).
# QUORVEX_ASIO_DEFINITIONS: what the stand-in's library compiles with.
find_package(Boost 1.70 REQUIRED)

set(QUORVEX_ASIO_DEFINITIONS "")
if(QUORVEX_POSIX_ONLY)
  # Asio's POSIX reactor, as on a system with no epoll, kqueue, eventfd or
  # timerfd.
  set(QUORVEX_ASIO_DEFINITIONS BOOST_ASIO_DISABLE_EPOLL BOOST_ASIO_DISABLE_KQUEUE
                               BOOST_ASIO_DISABLE_EVENTFD BOOST_ASIO_DISABLE_TIMERFD)
endif()

#   quorvex_check_asio(<VARIABLE> <program>)
# Whether the program compiles with Boost's headers (what Asio offers on
# this system, whether this build uses it or not).
function(quorvex_check_asio variable program)
  set(CMAKE_REQUIRED_INCLUDES ${Boost_INCLUDE_DIRS})
  set(CMAKE_REQUIRED_QUIET ON)
  check_cxx_source_compiles("${program}" ${variable})
endfunction()

quorvex_check_asio(QUORVEX_ASIO_ON_POSIX_SOCKETS "#include <boost/asio/ip/tcp.hpp>
#include <type_traits>
#if defined(BOOST_ASIO_WINDOWS) || defined(BOOST_ASIO_HAS_IOCP)
#error Windows sockets
#endif
static_assert(std::is_same<boost::asio::ip::tcp::acceptor::native_handle_type, int>::value, \"\");
int main() { return 0; }")
if(NOT QUORVEX_ASIO_ON_POSIX_SOCKETS)
  message(FATAL_ERROR
          "Boost ${Boost_VERSION_STRING}'s Asio uses Windows sockets here (${CMAKE_SYSTEM_NAME}), not "
          "the POSIX descriptors quorvex-devserver hands it: the stand-in needs a Boost whose Asio "
          "takes POSIX sockets on this system. Configure without it: -DQUORVEX_BUILD_DEVSERVER=OFF "
          "-DBUILD_TESTING=OFF -DQUORVEX_BUILD_BENCHMARKS=OFF")
endif()

foreach(reactor EPOLL KQUEUE EVENTFD TIMERFD)
  quorvex_check_asio(QUORVEX_ASIO_SYSTEM_HAS_${reactor} "#include <boost/asio/io_context.hpp>
#if !defined(BOOST_ASIO_HAS_${reactor})
#error no ${reactor}
#endif
int main() { return 0; }")
  if(QUORVEX_ASIO_SYSTEM_HAS_${reactor} AND NOT QUORVEX_POSIX_ONLY)
    set(QUORVEX_ASIO_HAS_${reactor} ON)
  else()
    set(QUORVEX_ASIO_HAS_${reactor} OFF)
  endif()
endforeach()

set(QUORVEX_DEVSERVER_FD_SETSIZE "")
if(QUORVEX_ASIO_HAS_EPOLL OR QUORVEX_ASIO_HAS_KQUEUE)
  set(QUORVEX_DEVSERVER_ON_SELECT OFF)
else()
  set(QUORVEX_DEVSERVER_ON_SELECT ON)
  set(CMAKE_REQUIRED_QUIET ON)
  check_cxx_source_compiles("#include <sys/select.h>
static_assert(FD_SETSIZE >= 1024, \"\");
int main() { return 0; }" QUORVEX_FD_SETSIZE_IS_1024)
  if(NOT QUORVEX_FD_SETSIZE_IS_1024)
    set(CMAKE_REQUIRED_DEFINITIONS -DFD_SETSIZE=1024)
    check_cxx_source_compiles("#include <sys/select.h>
#include <climits>
static_assert(FD_SETSIZE == 1024 && sizeof(fd_set) * CHAR_BIT >= 1024, \"\");
int main() { fd_set set; FD_ZERO(&set); FD_SET(1000, &set); return FD_ISSET(1000, &set) ? 0 : 1; }"
                              QUORVEX_FD_SETSIZE_RAISES)
    unset(CMAKE_REQUIRED_DEFINITIONS)
    if(QUORVEX_FD_SETSIZE_RAISES)
      set(QUORVEX_DEVSERVER_FD_SETSIZE FD_SETSIZE=1024)
    else()
      message(WARNING "FD_SETSIZE is below 1,024 here and cannot be raised: the stand-in, on "
                      "select(2), serves fewer connections")
    endif()
  endif()
endif()
