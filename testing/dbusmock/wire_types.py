'''Values of exact D-Bus types, and their announcement, for the bench's dbusmock templates, which
import it from their own folder.'''

import copy

import dbus

_BASIC = {
    'b': dbus.Boolean, 'y': dbus.Byte, 'n': dbus.Int16, 'q': dbus.UInt16, 'i': dbus.Int32,
    'u': dbus.UInt32, 'x': dbus.Int64, 't': dbus.UInt64, 'd': dbus.Double, 's': dbus.String,
    'o': dbus.ObjectPath, 'g': dbus.Signature,
}


def typed(signature, value):
    '''A value of exactly the D-Bus type `signature` (one complete type); a variant's value is
    taken as it comes.'''
    if signature in _BASIC:
        return _BASIC[signature](value)
    if signature == 'v':
        return value
    if signature.startswith('a{') and signature.endswith('}'):
        key, entry = list(dbus.Signature(signature[2:-1]))
        return dbus.Dictionary({typed(key, k): typed(entry, v) for k, v in value.items()},
                               signature=key + entry)
    if signature.startswith('a'):
        element = signature[1:]
        return dbus.Array([typed(element, v) for v in value], signature=element)
    if signature.startswith('(') and signature.endswith(')'):
        inner = signature[1:-1]
        return dbus.Struct([typed(s, v) for s, v in zip(dbus.Signature(inner), value)], signature=inner)
    raise ValueError(f'unsupported type {signature!r}')


def typed_values(pairs):
    '''Properties a{sv} of {"Name": [signature, value], ...}.'''
    return dbus.Dictionary({name: typed(pair[0], pair[1]) for name, pair in pairs.items()}, signature='sv')


def announce(obj, interface, values):
    '''One PropertiesChanged of `obj` for `interface` with `values` (name -> typed value), storing
    nothing.'''
    obj.EmitSignal(dbus.PROPERTIES_IFACE, 'PropertiesChanged', 'sa{sv}as',
                   [interface, dbus.Dictionary(values, signature='sv'), dbus.Array([], signature='s')])


def store(obj, interface, values):
    '''Stores `values` on `obj`'s `interface` as given (the wrong type too) and announces them.'''
    obj.props.setdefault(interface, {}).update(values)
    announce(obj, interface, values)


def written(access, interface, iface, name, value):
    '''What a Properties.Set of `name` on `iface` writes, typed, on an object whose `interface` has
    the properties `access` (name -> (signature, mode)): the errors a service gives for an unknown
    or read-only property or a value of another type.'''
    if iface != interface or name not in access:
        raise dbus.exceptions.DBusException('Unknown property', name='org.freedesktop.DBus.Error.UnknownProperty')
    signature, mode = access[name]
    if mode != 'readwrite':
        raise dbus.exceptions.DBusException('Property is read-only',
                                            name='org.freedesktop.DBus.Error.PropertyReadOnly')
    # A copy drops the variant level that would make the guess read 'v'.
    if dbus.lowlevel.Message.guess_signature(copy.copy(value)) != signature:
        raise dbus.exceptions.DBusException(f'{name} takes {signature}', name='org.freedesktop.DBus.Error.InvalidArgs')
    return typed(signature, value)
