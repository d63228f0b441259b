-- GET of the blocks benchmark as the owner of every note.
wrk.headers["Authorization"] = "Bearer " .. os.getenv("KUV_TOKEN")
