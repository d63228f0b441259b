-- GET requests of the notes benchmark: the URL names the route, this adds the bearer token.
wrk.headers["Authorization"] = "Bearer " .. os.getenv("KUV_TOKEN")
