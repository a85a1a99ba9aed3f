// The library has at least one source while its services are being added.
