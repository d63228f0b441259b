-- GET of the blocks benchmark: the note's blocks read by the share holder.
wrk.headers["Authorization"] = "Bearer " .. os.getenv("KUV_READER_TOKEN")
