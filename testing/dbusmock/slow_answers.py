'''A neighbour that answers late: added to any running mock of the bench with dbusmock's
AddTemplate(path of this file, {"ms": <milliseconds>}) on its main object's org.freedesktop.DBus.Mock
(testbench::DbusMock::AnswerLate).

From then on every method call to the mock's objects (property reads and writes included) is
handled `ms` milliseconds after it came, each on its own, without holding the mock's loop: a
service that is alive and answers everything, each answer late. The mock's own controls
(org.freedesktop.DBus.Mock) and org.freedesktop.DBus.Peer answer at once. Adding it again with
another "ms" changes the delay (0: at once) for the calls that come after.
'''

import dbus
import dbus.lowlevel
import dbusmock.mockobject
from gi.repository import GLib

PROMPT = ('org.freedesktop.DBus.Mock', 'org.freedesktop.DBus.Peer')


def _filter(mock):
    def held(connection, message):
        if mock.slow_ms <= 0 or message.get_type() != dbus.lowlevel.MESSAGE_TYPE_METHOD_CALL:
            return dbus.lowlevel.HANDLER_RESULT_NOT_YET_HANDLED
        if message.get_interface() in PROMPT:
            return dbus.lowlevel.HANDLER_RESULT_NOT_YET_HANDLED
        target = dbusmock.mockobject.objects.get(message.get_path())
        if target is None:
            return dbus.lowlevel.HANDLER_RESULT_NOT_YET_HANDLED

        def late():
            target._message_cb(connection, message)  # pylint: disable=protected-access
            return False

        GLib.timeout_add(mock.slow_ms, late)
        return dbus.lowlevel.HANDLER_RESULT_HANDLED

    return held


def load(mock, parameters):
    mock.slow_ms = int(parameters.get('ms', 0))
    if not getattr(mock, 'slow_filter', None):
        mock.slow_filter = _filter(mock)
        mock.connection.add_message_filter(mock.slow_filter)
