# The application name of the build's edition, for the install layout: the same table as
# edition/edition.cpp (AppNameByServerType), and a unit test checks that the two agree.
# VELMORA_APP_NAME is empty for a code that names no edition; VELMORA_APP_NAMES is the table,
# code and name in turn.
set(VELMORA_APP_NAMES
  1 "Velmora for MySQL"
  2 "Velmora for PostgreSQL"
  3 "Velmora for Oracle"
  4 "Velmora for SQLite"
  5 "Velmora for SQL Server"
  6 "Velmora for MariaDB"
  50 "Velmora Premium")

set(VELMORA_APP_NAME "")
list(FIND VELMORA_APP_NAMES "${VELMORA_SERVER_TYPE}" _velmora_at)
# Only a code counts, never a name: codes sit at the even places of the list.
math(EXPR _velmora_odd "${_velmora_at} % 2")
if(_velmora_at GREATER_EQUAL 0 AND _velmora_odd EQUAL 0)
  math(EXPR _velmora_at "${_velmora_at} + 1")
  list(GET VELMORA_APP_NAMES ${_velmora_at} VELMORA_APP_NAME)
endif()
unset(_velmora_at)
unset(_velmora_odd)
