-- The shipped wheel as a wheel type: a brick of it planted on a car's
-- underside turns into a wheel when the car is sliced or loaded. Clients
-- download the model from the content server.
addSpecialBrickType("Wheels/wheel.blb", "Wheel", false, true)
