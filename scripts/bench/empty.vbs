' Does nothing: the script host's own start, the floor for xlltest.vbs.
